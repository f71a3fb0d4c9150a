#include "content/uFormatChecks.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>

namespace {

// Where readers look for the header and for the end marker.
constexpr std::int64_t kHeaderWindow = 1024;
constexpr std::int64_t kTailWindow = 2048;
// Enough of an object to see its number and the keys of its dictionary.
constexpr std::size_t kObjectHead = 512;
// A cross-reference entry: "0000012345 00000 n" and a two-byte line end.
constexpr std::size_t kEntrySize = 20;
constexpr std::size_t kLargestSection = 1 << 24;

std::string ReadText(TContentReader& AReader, std::int64_t AOffset, std::size_t ASize) {
  std::string text(ASize, '\0');
  text.resize(AReader.ReadAt(AOffset, text.data(), ASize));
  return text;
}

// Reads the text as it goes, number by number and word by word.
class TScanner {
public:
  TScanner(TContentReader& AReader, std::int64_t AOffset) : FReader(AReader), FOffset(AOffset) {}

  std::int64_t Offset() const { return FOffset + static_cast<std::int64_t>(FAt); }

  void SkipSpace() {
    while (Peek() && std::isspace(static_cast<unsigned char>(*Peek())))
      ++FAt;
  }
  bool Word(const std::string& AWord) {
    SkipSpace();
    Fill(AWord.size());
    if (FText.compare(FAt, AWord.size(), AWord) != 0)
      return false;
    FAt += AWord.size();
    return true;
  }
  std::optional<std::int64_t> Number() {
    SkipSpace();
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; Peek() && std::isdigit(static_cast<unsigned char>(*Peek())) && digits < 18; ++digits, ++FAt)
      value = value * 10 + (*Peek() - '0');
    return digits == 0 ? std::nullopt : std::optional(value);
  }
  std::string Take(std::size_t ASize) {
    Fill(ASize);
    const std::string taken = FText.substr(FAt, ASize);
    FAt += taken.size();
    return taken;
  }

private:
  std::optional<char> Peek() {
    Fill(1);
    return FAt < FText.size() ? std::optional(FText[FAt]) : std::nullopt;
  }
  void Fill(std::size_t ANeeded) {
    if (FText.size() - FAt >= ANeeded)
      return;
    FOffset += static_cast<std::int64_t>(FAt);
    FText.erase(0, FAt);
    FAt = 0;
    FText += ReadText(FReader, FOffset + static_cast<std::int64_t>(FText.size()), std::max(ANeeded, kObjectHead));
  }

  TContentReader& FReader;
  std::int64_t FOffset;
  std::string FText;
  std::size_t FAt = 0;
};

// The object the cross-reference table places at AOffset must start there.
void CheckObjectAt(TContentReader& AReader, std::int64_t AOffset, std::int64_t ANumber) {
  TScanner object(AReader, AOffset);
  if (object.Number() != ANumber || !object.Number() || !object.Word("obj"))
    ThrowDamaged(AOffset, "object " + std::to_string(ANumber) + " is not where the cross-reference table puts it");
}

// The dictionary value of AKey in the text of an object's start, when it is
// a plain number.
std::optional<std::int64_t> NumberAfter(const std::string& AText, const std::string& AKey) {
  const std::size_t at = AText.find(AKey);
  if (at == std::string::npos)
    return std::nullopt;
  std::size_t digit = at + AKey.size();
  while (digit < AText.size() && std::isspace(static_cast<unsigned char>(AText[digit])))
    ++digit;
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; digit < AText.size() && std::isdigit(static_cast<unsigned char>(AText[digit])) && digits < 18; ++digit, ++digits)
    value = value * 10 + (AText[digit] - '0');
  return digits == 0 ? std::nullopt : std::optional(value);
}

// A cross-reference table: every object in use starts where it says. Hands
// back the previous section of an updated file, if any.
std::optional<std::int64_t> CheckTable(TContentReader& AReader, TScanner& AScanner) {
  while (!AScanner.Word("trailer")) {
    const std::int64_t sectionAt = AScanner.Offset();
    const std::optional<std::int64_t> first = AScanner.Number();
    const std::optional<std::int64_t> count = AScanner.Number();
    if (!first || !count || *count > static_cast<std::int64_t>(kLargestSection))
      ThrowDamaged(sectionAt, "the cross-reference table cannot be read");
    AScanner.SkipSpace();
    for (std::int64_t i = 0; i < *count; ++i) {
      const std::int64_t entryAt = AScanner.Offset();
      const std::string entry = AScanner.Take(kEntrySize);
      const std::optional<std::int64_t> objectAt = NumberAfter(entry, "");
      if (entry.size() != kEntrySize || !objectAt || (entry[17] != 'n' && entry[17] != 'f'))
        ThrowDamaged(entryAt, "the cross-reference table cannot be read");
      if (entry[17] == 'n')
        CheckObjectAt(AReader, *objectAt, *first + i);
    }
  }
  const std::string trailer = AScanner.Take(kObjectHead);
  if (trailer.find("<<") == std::string::npos)
    ThrowDamaged(AScanner.Offset(), "the trailer cannot be read");
  return NumberAfter(trailer, "/Prev");
}

// A cross-reference stream: its object starts where the file says, and its
// data ends where its length says.
std::optional<std::int64_t> CheckStream(TContentReader& AReader, std::int64_t AOffset) {
  const std::string head = ReadText(AReader, AOffset, kObjectHead);
  const std::size_t dataAt = head.find("stream");
  const std::optional<std::int64_t> length = NumberAfter(head, "/Length");
  if (head.find("/XRef") == std::string::npos || dataAt == std::string::npos || !length)
    ThrowDamaged(AOffset, "no cross-reference table or stream is where the file says");
  std::int64_t end = AOffset + static_cast<std::int64_t>(dataAt) + 6;
  if (ReadText(AReader, end, 1) == "\r")
    ++end;
  end += 1 + *length;
  TScanner after(AReader, end);
  if (!after.Word("endstream"))
    ThrowDamaged(end, "the cross-reference stream does not end where its length says");
  return NumberAfter(head.substr(0, dataAt), "/Prev");
}

} // namespace

void CheckPdf(TContentReader& AReader) {
  if (ReadText(AReader, 0, kHeaderWindow).find("%PDF-") == std::string::npos)
    ThrowDamaged(0, "it does not start as a PDF document does");
  const std::int64_t tailAt = std::max<std::int64_t>(0, AReader.Size() - kTailWindow);
  const std::string tail = ReadText(AReader, tailAt, kTailWindow);
  const std::size_t end = tail.rfind("%%EOF");
  const std::size_t start = end == std::string::npos ? end : tail.rfind("startxref", end);
  if (start == std::string::npos)
    ThrowDamaged(AReader.Size(), "the document ends without its end marker");
  std::optional<std::int64_t> section = NumberAfter(tail.substr(start, end - start), "startxref");
  std::set<std::int64_t> seen;
  while (section) {
    if (*section >= AReader.Size() || !seen.insert(*section).second)
      ThrowDamaged(tailAt + static_cast<std::int64_t>(start), "the cross-reference table is not where the file says");
    TScanner scanner(AReader, *section);
    section = scanner.Word("xref") ? CheckTable(AReader, scanner) : CheckStream(AReader, *section);
  }
}
