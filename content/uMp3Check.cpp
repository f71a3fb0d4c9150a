#include "content/uFormatChecks.h"

#include <array>

namespace {

constexpr std::size_t kTagHeader = 10;
constexpr std::int64_t kOldTag = 128;

// Bits per second, by MPEG version group and layer, in thousands.
constexpr std::array<std::array<int, 16>, 2> kMpeg1Rates{{
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},   // layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},  // layer II
}};
constexpr std::array<int, 16> kMpeg1LayerOne{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr std::array<int, 16> kMpeg2Rates{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::array<int, 16> kMpeg2LayerOne{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr std::array<int, 4> kSampleRates{44100, 48000, 32000, 0};

// The length of the frame whose header is AHeader, or 0 when it is none.
std::int64_t FrameLength(const unsigned char* AHeader) {
  if (AHeader[0] != 0xFF || (AHeader[1] & 0xE0) != 0xE0)
    return 0;
  const int version = (AHeader[1] >> 3) & 3; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
  const int layer = (AHeader[1] >> 1) & 3;   // 3: I, 2: II, 1: III
  const int rateIndex = AHeader[2] >> 4;
  const int sampleIndex = (AHeader[2] >> 2) & 3;
  const int padding = (AHeader[2] >> 1) & 1;
  if (version == 1 || layer == 0 || kSampleRates[sampleIndex] == 0)
    return 0;
  const bool mpeg1 = version == 3;
  const int sampleRate = kSampleRates[sampleIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int kbits = layer == 3 ? (mpeg1 ? kMpeg1LayerOne : kMpeg2LayerOne)[rateIndex]
                               : (mpeg1 ? kMpeg1Rates[layer - 1][rateIndex] : kMpeg2Rates[rateIndex]);
  if (kbits == 0)
    return 0;
  if (layer == 3)
    return (12 * kbits * 1000 / sampleRate + padding) * 4;
  const int samples = layer == 1 && !mpeg1 ? 576 : 1152;
  return samples / 8 * kbits * 1000 / sampleRate + padding;
}

} // namespace

void CheckMp3(TContentReader& AReader) {
  std::int64_t at = 0;
  // ID3v2 tags before the audio: "ID3", version, flags, a 28-bit size.
  while (const unsigned char* tag = AReader.Window(at, kTagHeader)) {
    if (tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3')
      break;
    const std::int64_t size = (tag[6] & 0x7F) << 21 | (tag[7] & 0x7F) << 14 | (tag[8] & 0x7F) << 7 | (tag[9] & 0x7F);
    at += static_cast<std::int64_t>(kTagHeader) + size + ((tag[5] & 0x10) ? kTagHeader : 0);
  }
  const unsigned char* old = AReader.Window(AReader.Size() - kOldTag, 3);
  const std::int64_t end =
      AReader.Size() - (old && old[0] == 'T' && old[1] == 'A' && old[2] == 'G' ? kOldTag : 0);
  std::int64_t frames = 0;
  while (at < end) {
    const unsigned char* header = AReader.Window(at, 4);
    const std::int64_t length = header ? FrameLength(header) : 0;
    if (length == 0)
      ThrowDamaged(at, frames == 0 ? "no audio frame starts here" : "the audio frames break off");
    if (at + length > end)
      ThrowDamaged(at, "the last audio frame is cut short");
    at += length;
    ++frames;
  }
  if (frames == 0)
    ThrowDamaged(at, "it holds no audio frame");
}
