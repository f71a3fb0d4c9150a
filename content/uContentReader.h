#pragma once

#include "content/uContentCheck.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

// A check gives up on a file: its verdict says why.
class EContentStop : public std::runtime_error {
public:
  EContentStop(TContentVerdict AVerdict) : std::runtime_error(AVerdict.Detail), Verdict(std::move(AVerdict)) {}
  TContentVerdict Verdict;
};

// "at byte 4096: AWhat"; "APlace: AWhat" where a byte cannot name the place.
[[noreturn]] void ThrowDamaged(std::int64_t AOffset, const std::string& AWhat);
[[noreturn]] void ThrowDamaged(const std::string& APlace, const std::string& AWhat);
[[noreturn]] void ThrowNotChecked(const std::string& AWhy);

// The bytes of the file a check reads, with the progress told and a cancel
// heard at every read.
class TContentReader {
public:
  TContentReader(IStreamEx& AStream, const TContentProgress& AProgress);

  std::int64_t Size() const { return FSize; }
  // Up to ASize bytes from AOffset; fewer only at the file's end.
  std::size_t ReadAt(std::int64_t AOffset, void* ADest, std::size_t ASize);
  // Exactly ASize bytes from AOffset, or the file is damaged there.
  void ReadExactly(std::int64_t AOffset, void* ADest, std::size_t ASize, const std::string& AWhat);

  // A pointer to ASize bytes at AOffset, read ahead in large pieces, valid
  // until the next call; nil where the file ends first. For checks that
  // step through many small headers.
  const unsigned char* Window(std::int64_t AOffset, std::size_t ASize);

private:
  IStreamEx& FStream;
  const TContentProgress& FProgress;
  std::int64_t FSize;
  std::int64_t FRead = 0;
  std::vector<unsigned char> FWindow;
  std::int64_t FWindowAt = 0;
};

// The file as a C library reads it through its callbacks, from a position
// of its own. A stop met in a read (a cancel) cannot pass through the
// library: it is kept, the read fails, and RaiseStop throws it again once
// the library has returned.
class TLibraryReads {
public:
  explicit TLibraryReads(TContentReader& AReader) : FReader(AReader) {}

  TContentReader& Reader() const { return FReader; }
  // Reads at Position and moves past what was read; -1 when the read stopped.
  std::int64_t ReadOn(void* ADest, std::size_t ASize) noexcept;
  void RaiseStop() const;

  std::int64_t Position = 0;

private:
  TContentReader& FReader;
  std::exception_ptr FStop;
};
