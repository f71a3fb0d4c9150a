#include "content/uFormatChecks.h"

#include <array>
#include <optional>
#include <vector>

#include <zlib.h>

namespace {

constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kLargestChunk = 0x7FFFFFFF;
constexpr std::size_t kPieceSize = 64 * 1024;
// A row starts with one of the five filter types.
constexpr unsigned char kLastFilter = 4;

struct THeader {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  unsigned BitsPerPixel = 0;
  bool Interlaced = false;
};

unsigned ChannelsOf(unsigned AColorType) {
  switch (AColorType) {
  case 0: return 1; // grey
  case 2: return 3; // RGB
  case 3: return 1; // palette
  case 4: return 2; // grey and alpha
  case 6: return 4; // RGBA
  default: return 0;
  }
}

// The rows the image data holds, pass by pass: one pass unless interlaced,
// then the seven of Adam7, each skipping the pixels of the others.
class TRowPlan {
public:
  explicit TRowPlan(const THeader& AHeader) {
    static constexpr std::array<std::array<unsigned, 4>, 7> kPasses{{
        {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    const auto add = [&](std::uint64_t AWidth, std::uint64_t AHeight) {
      if (AWidth == 0 || AHeight == 0)
        return;
      const std::uint64_t rowBytes = 1 + (AWidth * AHeader.BitsPerPixel + 7) / 8;
      FPasses.push_back({rowBytes, AHeight});
      FTotal += rowBytes * AHeight;
    };
    if (!AHeader.Interlaced) {
      add(AHeader.Width, AHeader.Height);
      return;
    }
    for (const auto& [x, y, dx, dy] : kPasses)
      add((AHeader.Width + dx - 1 - x) / dx, (AHeader.Height + dy - 1 - y) / dy);
  }

  std::uint64_t Total() const { return FTotal; }

  // Walks AData, the next decompressed bytes; false at a row whose filter
  // type does not exist or at bytes past the last row.
  bool Take(const unsigned char* AData, std::size_t ASize) {
    for (std::size_t at = 0; at < ASize;) {
      if (FPass == FPasses.size())
        return false;
      if (FInRow == 0 && AData[at] > kLastFilter)
        return false;
      const std::uint64_t step = std::min<std::uint64_t>(FPasses[FPass].RowBytes - FInRow, ASize - at);
      at += step;
      FInRow += step;
      FTaken += step;
      if (FInRow == FPasses[FPass].RowBytes) {
        FInRow = 0;
        if (++FRow == FPasses[FPass].Rows) {
          FRow = 0;
          ++FPass;
        }
      }
    }
    return true;
  }

  std::uint64_t Taken() const { return FTaken; }

private:
  struct TPass {
    std::uint64_t RowBytes;
    std::uint64_t Rows;
  };
  std::vector<TPass> FPasses;
  std::uint64_t FTotal = 0;
  std::size_t FPass = 0;
  std::uint64_t FRow = 0;
  std::uint64_t FInRow = 0;
  std::uint64_t FTaken = 0;
};

THeader ReadHeader(const std::vector<unsigned char>& AData, std::int64_t AOffset) {
  if (AData.size() != 13)
    ThrowDamaged(AOffset, "the header chunk has the wrong size");
  THeader header{BigEndian32(AData.data()), BigEndian32(AData.data() + 4), 0, AData[12] == 1};
  const unsigned depth = AData[8];
  const unsigned channels = ChannelsOf(AData[9]);
  if (header.Width == 0 || header.Height == 0 || header.Width > kLargestChunk || header.Height > kLargestChunk ||
      channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) || AData[10] != 0 ||
      AData[11] != 0 || AData[12] > 1)
    ThrowDamaged(AOffset, "the header names no image a program can decode");
  header.BitsPerPixel = depth * channels;
  return header;
}

// Unpacks the image data as it comes, chunk by chunk, into a buffer of
// fixed size, checking each row's filter type.
class TImageData {
public:
  explicit TImageData(const THeader& AHeader) : FRows(AHeader) {
    if (FRows.Total() > static_cast<std::uint64_t>(kContentUnpackLimit))
      ThrowNotChecked("it declares " + std::to_string(AHeader.Width) + " x " + std::to_string(AHeader.Height) +
                      " pixels, more than a check decodes");
    if (inflateInit(&FStream) != Z_OK)
      ThrowNotChecked("the decompressor cannot start");
  }
  ~TImageData() { inflateEnd(&FStream); }
  TImageData(const TImageData&) = delete;
  TImageData& operator=(const TImageData&) = delete;

  void Feed(const unsigned char* AData, std::size_t ASize, std::int64_t AOffset) {
    FStream.next_in = const_cast<unsigned char*>(AData);
    FStream.avail_in = static_cast<uInt>(ASize);
    while (FStream.avail_in > 0) {
      if (FEnded)
        ThrowDamaged(AOffset, "data follows the end of the image data");
      FStream.next_out = FOut.data();
      FStream.avail_out = static_cast<uInt>(FOut.size());
      const int result = inflate(&FStream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        ThrowDamaged(AOffset, "the image data cannot be decompressed");
      if (!FRows.Take(FOut.data(), FOut.size() - FStream.avail_out))
        ThrowDamaged(AOffset, "the image data does not hold the rows its header declares");
      FEnded = result == Z_STREAM_END;
    }
  }

  void Finish(std::int64_t AOffset) const {
    if (!FEnded || FRows.Taken() != FRows.Total())
      ThrowDamaged(AOffset, "the image data ends before the image does");
  }

private:
  TRowPlan FRows;
  z_stream FStream{};
  std::array<unsigned char, kPieceSize> FOut{};
  bool FEnded = false;
};

} // namespace

void CheckPng(TContentReader& AReader) {
  std::array<unsigned char, kSignature.size()> signature{};
  AReader.ReadExactly(0, signature.data(), signature.size(), "the signature");
  if (signature != kSignature)
    ThrowDamaged(0, "it does not start as a PNG picture does");

  std::optional<TImageData> image;
  std::vector<unsigned char> headerData;
  std::vector<unsigned char> piece(kPieceSize);
  bool imageDataSeen = false;
  bool imageDataDone = false;
  for (std::int64_t at = kSignature.size();;) {
    std::array<unsigned char, 8> chunkHead{};
    AReader.ReadExactly(at, chunkHead.data(), chunkHead.size(), "a chunk header");
    const std::uint32_t length = BigEndian32(chunkHead.data());
    const std::string type(reinterpret_cast<const char*>(chunkHead.data() + 4), 4);
    if (length > kLargestChunk)
      ThrowDamaged(at, "a chunk declares more bytes than PNG allows");
    const bool isHeader = type == "IHDR";
    const bool isImageData = type == "IDAT";
    if ((at == kSignature.size()) != isHeader)
      ThrowDamaged(at, "the header chunk is not first");
    if (isImageData && (imageDataDone || !image))
      ThrowDamaged(at, "image data lies apart");
    imageDataDone = imageDataDone || (!isImageData && imageDataSeen);
    imageDataSeen = imageDataSeen || isImageData;
    std::uint32_t crc = crc32(0, chunkHead.data() + 4, 4);
    const std::int64_t dataStart = at + 8;
    for (std::uint32_t done = 0; done < length;) {
      const std::size_t size = std::min<std::size_t>(piece.size(), length - done);
      AReader.ReadExactly(dataStart + done, piece.data(), size, "chunk " + type);
      crc = crc32(crc, piece.data(), static_cast<uInt>(size));
      if (isHeader)
        headerData.insert(headerData.end(), piece.begin(), piece.begin() + size);
      else if (isImageData)
        image->Feed(piece.data(), size, dataStart + done);
      done += size;
    }
    std::array<unsigned char, 4> stored{};
    AReader.ReadExactly(dataStart + length, stored.data(), stored.size(), "chunk " + type);
    if (BigEndian32(stored.data()) != crc)
      ThrowDamaged(at, "chunk " + type + " fails its checksum");
    if (isHeader)
      image.emplace(ReadHeader(headerData, at));
    at = dataStart + length + 4;
    if (type == "IEND") {
      image->Finish(at);
      return;
    }
  }
}
