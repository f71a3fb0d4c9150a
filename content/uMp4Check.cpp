#include "content/uFormatChecks.h"

#include <array>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kBoxHeader = 8;
constexpr std::size_t kLargeSize = 8;
// Boxes that hold nothing but other boxes, walked into.
constexpr std::array<std::string_view, 9> kContainers{"moov", "trak", "mdia", "minf", "stbl",
                                                      "edts", "dinf", "mvex", "moof"};
// Nesting deeper than any real file is a crafted one.
constexpr int kDeepest = 16;

std::uint64_t BigEndian64(const unsigned char* ABytes) {
  return std::uint64_t{BigEndian32(ABytes)} << 32 | BigEndian32(ABytes + 4);
}

bool IsContainer(std::string_view AType) {
  for (const std::string_view container : kContainers)
    if (AType == container)
      return true;
  return false;
}

// Chunk offsets of a sample table: each must lie inside the file.
void CheckChunkOffsets(TContentReader& AReader, std::int64_t ABody, std::int64_t AEnd, bool AWide) {
  const unsigned char* head = AReader.Window(ABody, 8);
  if (!head)
    ThrowDamaged(ABody, "a chunk offset table is cut short");
  const std::int64_t count = BigEndian32(head + 4);
  const std::int64_t width = AWide ? 8 : 4;
  if (count > (AEnd - ABody - 8) / width)
    ThrowDamaged(ABody, "a chunk offset table holds more entries than its box");
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t at = ABody + 8 + i * width;
    const unsigned char* entry = AReader.Window(at, static_cast<std::size_t>(width));
    const std::uint64_t offset = AWide ? BigEndian64(entry) : BigEndian32(entry);
    if (offset >= static_cast<std::uint64_t>(AReader.Size()))
      ThrowDamaged(at, "a chunk of media lies past the end of the file");
  }
}

// The boxes from AFirst to AEnd: each fits in what holds it, and together
// they fill it. Answers whether a movie box was met.
bool WalkBoxes(TContentReader& AReader, std::int64_t AFirst, std::int64_t AEnd, int ADepth) {
  if (ADepth > kDeepest)
    ThrowDamaged(AFirst, "boxes nest deeper than any movie's");
  bool movie = false;
  for (std::int64_t at = AFirst; at < AEnd;) {
    const unsigned char* header = AReader.Window(at, kBoxHeader);
    if (!header || AEnd - at < static_cast<std::int64_t>(kBoxHeader))
      ThrowDamaged(at, "a box header is cut short");
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    std::uint64_t size = BigEndian32(header);
    std::int64_t body = at + static_cast<std::int64_t>(kBoxHeader);
    if (size == 1) {
      const unsigned char* large = AReader.Window(body, kLargeSize);
      if (!large)
        ThrowDamaged(at, "a box header is cut short");
      size = BigEndian64(large);
      body += kLargeSize;
    } else if (size == 0 && ADepth == 0) {
      size = static_cast<std::uint64_t>(AEnd - at); // to the end of the file
    }
    if (size < static_cast<std::uint64_t>(body - at) || size > static_cast<std::uint64_t>(AEnd - at))
      ThrowDamaged(at, "box " + type + " does not fit where it lies");
    const std::int64_t end = at + static_cast<std::int64_t>(size);
    movie = movie || type == "moov";
    if (IsContainer(type))
      WalkBoxes(AReader, body, end, ADepth + 1);
    else if (type == "stco" || type == "co64")
      CheckChunkOffsets(AReader, body, end, type == "co64");
    at = end;
  }
  return movie;
}

} // namespace

void CheckMp4(TContentReader& AReader) {
  if (!WalkBoxes(AReader, 0, AReader.Size(), 0))
    ThrowDamaged(AReader.Size(), "the file holds no movie box, which says where its media lie");
}
