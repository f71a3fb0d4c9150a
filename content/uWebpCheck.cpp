#include "content/uFormatChecks.h"

#include "foundation/uSizeText.h"

#include <memory>
#include <vector>

#include <webp/decode.h>

namespace {

// A WebP picture is decoded from memory whole; larger files are not checked.
constexpr std::int64_t kLargestFile = std::int64_t{64} << 20;
constexpr std::int64_t kLargestPicture = std::int64_t{256} << 20;
constexpr std::int64_t kRiffHeader = 8;

} // namespace

void CheckWebp(TContentReader& AReader) {
  if (AReader.Size() > kLargestFile)
    ThrowNotChecked("it holds " + SizeText(AReader.Size()) + ", more than a check decodes");
  std::vector<unsigned char> file(static_cast<std::size_t>(AReader.Size()));
  AReader.ReadExactly(0, file.data(), file.size(), "the picture");
  if (file.size() < 12 || std::int64_t{LittleEndian32(file.data() + 4)} + kRiffHeader > AReader.Size())
    ThrowDamaged(AReader.Size(), "the file ends before the size its header gives");
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
    ThrowDamaged(0, "its header names no picture a program can decode");
  if (features.has_animation)
    ThrowNotChecked("an animated WebP picture is not checked");
  if (std::int64_t{features.width} * features.height * 4 > kLargestPicture)
    ThrowNotChecked("the picture needs more memory than a check takes");
  const std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
      WebPDecodeRGBA(file.data(), file.size(), nullptr, nullptr), WebPFree);
  if (!pixels)
    ThrowDamaged("in its picture data", "it cannot be decoded");
}
