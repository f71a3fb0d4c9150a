#include "content/uFormatChecks.h"

namespace {

constexpr std::size_t kHeaders = 30;

} // namespace

// A bitmap keeps no checksum: what can be told is whether its headers make
// sense and its pixels fit in the file.
void CheckBmp(TContentReader& AReader) {
  const unsigned char* header = AReader.Window(0, kHeaders);
  if (!header || header[0] != 'B' || header[1] != 'M')
    ThrowDamaged(0, "it does not start as a bitmap picture does");
  const std::int64_t declared = LittleEndian32(header + 2);
  const std::int64_t pixels = LittleEndian32(header + 10);
  const std::int64_t width = static_cast<std::int32_t>(LittleEndian32(header + 18));
  const std::int64_t height = static_cast<std::int32_t>(LittleEndian32(header + 22));
  const unsigned bitsPerPixel = header[28] | header[29] << 8;
  const std::uint32_t compression = AReader.Window(30, 4) ? LittleEndian32(AReader.Window(30, 4)) : 0;
  if (width <= 0 || height == 0 || (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 &&
                                    bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32))
    ThrowDamaged(14, "the header names no picture a program can show");
  if (declared > AReader.Size())
    ThrowDamaged(AReader.Size(), "the file ends before the size its header gives");
  if (pixels >= AReader.Size())
    ThrowDamaged(10, "the pixels are said to start past the end of the file");
  // Uncompressed rows are padded to four bytes.
  const std::int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
  const std::int64_t rows = height < 0 ? -height : height;
  if (compression == 0 && rowBytes * rows > AReader.Size() - pixels)
    ThrowDamaged(AReader.Size(), "the file ends before its last row of pixels");
}
