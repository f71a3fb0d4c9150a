#pragma once

#include "foundation/uStreamEx.h"

#include <cstdint>
#include <functional>
#include <string>

// What a check of a file's recoverable bytes says about whether the file
// will open.
enum class TContentState { NotChecked, Opens, Damaged };

struct TContentVerdict {
  TContentState State = TContentState::NotChecked;
  // For a damaged file, where: the byte offset, or the member of an archive.
  // For one not checked, why.
  std::string Detail;
};

// Told the bytes read so far; answers false to stop the check.
using TContentProgress = std::function<bool(std::int64_t ABytesRead)>;

// Checks AStream, the data of a file named AFileName, the way a program
// opening it would read it: pictures are decoded, archives unpacked member by
// member, documents followed through their structure. The type comes from
// the bytes, and from the name where they are too damaged to tell. A check
// reads at most the file's own bytes, holds at most a fixed amount of memory
// and unpacks at most kContentUnpackLimit bytes, whatever sizes the file
// declares; where that is not enough it stops and says so.
TContentVerdict CheckContent(IStreamEx& AStream, const std::u16string& AFileName,
                             const TContentProgress& AProgress = {});

// "opens", "damaged at byte 4096: ..." or "not checked: ...", as listings
// and the log show it.
std::string VerdictText(const TContentVerdict& AVerdict);

constexpr std::int64_t kContentUnpackLimit = std::int64_t{1} << 30;
