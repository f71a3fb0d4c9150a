#include "content/uContentCheck.h"

#include "content/uFormatChecks.h"
#include "foundation/uUnicode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {

using TCheck = void (*)(TContentReader&);

struct TKind {
  std::string_view Signature;
  std::size_t SignatureAt;
  std::initializer_list<std::string_view> Extensions;
  TCheck Check;
};

// The kinds of file people lose most that a check can follow.
// Kinds without a signature (text) are known by their names alone.
using namespace std::string_view_literals;

const std::array<TKind, 12> kKinds{{
    {"\x89PNG\r\n\x1A\n", 0, {"png"}, CheckPng},
    {"\xFF\xD8\xFF", 0, {"jpg", "jpeg", "jpe", "jfif"}, CheckJpeg},
    {"PK\x03\x04", 0, {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "jar", "apk"}, CheckZip},
    {"%PDF-", 0, {"pdf"}, CheckPdf},
    {"ftyp", 4, {"mp4", "m4a", "m4v", "mov", "3gp"}, CheckMp4},
    {"ID3", 0, {"mp3"}, CheckMp3},
    {"BM", 0, {"bmp"}, CheckBmp},
    {"GIF8", 0, {"gif"}, CheckGif},
    {"II*\0"sv, 0, {"tif", "tiff"}, CheckTiff},
    {"MM\0*"sv, 0, {}, CheckTiff},
    {"WEBP", 8, {"webp"}, CheckWebp},
    {"", 0, {"txt", "csv", "log", "md", "ini", "xml", "html", "htm", "json", "srt"}, CheckText},
}};

constexpr std::size_t kSignatureBytes = 16;

std::string ExtensionOf(const std::u16string& AFileName) {
  const std::string name = ToNativePath(AFileName);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return {};
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The kind the bytes show, else the kind the name promises: a file named
// "photo.jpg" whose first bytes are gone is damaged, not unknown.
const TKind* KindOf(TContentReader& AReader, const std::u16string& AFileName) {
  std::array<char, kSignatureBytes> start{};
  const std::string_view bytes(start.data(), AReader.ReadAt(0, start.data(), start.size()));
  for (const TKind& kind : kKinds)
    if (!kind.Signature.empty() && bytes.size() >= kind.SignatureAt &&
        bytes.substr(kind.SignatureAt).starts_with(kind.Signature))
      return &kind;
  const std::string extension = ExtensionOf(AFileName);
  for (const TKind& kind : kKinds)
    if (std::find(kind.Extensions.begin(), kind.Extensions.end(), extension) != kind.Extensions.end())
      return &kind;
  return nullptr;
}

} // namespace

TContentVerdict CheckContent(IStreamEx& AStream, const std::u16string& AFileName, const TContentProgress& AProgress) {
  try {
    TContentReader reader(AStream, AProgress);
    const TKind* kind = KindOf(reader, AFileName);
    if (kind == nullptr)
      return {TContentState::NotChecked, "no check knows this kind of file"};
    kind->Check(reader);
    return {TContentState::Opens, {}};
  } catch (const EContentStop& stop) {
    return stop.Verdict;
  }
}

std::string VerdictText(const TContentVerdict& AVerdict) {
  switch (AVerdict.State) {
  case TContentState::Opens:
    return "opens";
  case TContentState::Damaged:
    return "damaged " + AVerdict.Detail;
  case TContentState::NotChecked:
    break;
  }
  return "not checked: " + AVerdict.Detail;
}
