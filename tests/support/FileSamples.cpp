#include "FileSamples.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zip.h>
#include <zlib.h>

namespace samples {
namespace {

void PutBig32(std::string& AOut, std::uint32_t AValue) {
  for (int shift = 24; shift >= 0; shift -= 8)
    AOut += static_cast<char>((AValue >> shift) & 0xFF);
}

void PutChunk(std::string& AOut, const std::string& AType, const std::string& AData) {
  PutBig32(AOut, static_cast<std::uint32_t>(AData.size()));
  const std::string body = AType + AData;
  AOut += body;
  PutBig32(AOut, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

std::string Deflated(const std::string& AData) {
  uLongf size = compressBound(static_cast<uLong>(AData.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(AData.data()),
           static_cast<uLong>(AData.size()));
  out.resize(size);
  return out;
}

std::string GreyHeader(std::uint32_t AWidth, std::uint32_t AHeight) {
  std::string header;
  PutBig32(header, AWidth);
  PutBig32(header, AHeight);
  header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, deflate, no interlace
  return header;
}

std::string PngOf(const std::string& AHeader, const std::string& ARows, int AChunks) {
  std::string png("\x89PNG\r\n\x1A\n", 8);
  PutChunk(png, "IHDR", AHeader);
  const std::string data = Deflated(ARows);
  const std::size_t piece = data.size() / static_cast<std::size_t>(AChunks) + 1;
  for (std::size_t at = 0; at < data.size(); at += piece)
    PutChunk(png, "IDAT", data.substr(at, piece));
  PutChunk(png, "IEND", "");
  return png;
}

std::string FileBytes(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& AMembers, bool AStored) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tarnwick-content-" + std::to_string(std::random_device{}()) + ".zip");
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr)
    throw std::runtime_error("cannot make a zip");
  for (const auto& [name, data] : AMembers) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), AStored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  zip_close(archive);
  std::string bytes = FileBytes(path);
  std::filesystem::remove(path);
  return bytes;
}

std::string Box(const std::string& AType, const std::string& ABody) {
  std::string box;
  PutBig32(box, static_cast<std::uint32_t>(8 + ABody.size()));
  return box + AType + ABody;
}

void PutLittle(std::string& AOut, std::uint32_t AValue, int ABytes) {
  for (int i = 0; i < ABytes; ++i)
    AOut += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// A grey noise that still compresses a little, the same for every format.
std::vector<unsigned char> Noise(int AWidth, int AHeight, int AChannels) {
  std::mt19937 noise(11);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(AWidth) * AHeight * AChannels);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(i / 3 % 200 + noise() % 32);
  return pixels;
}

} // namespace

std::string Png(std::uint32_t AWidth, std::uint32_t AHeight, int AChunks) {
  std::string rows;
  for (std::uint32_t y = 0; y < AHeight; ++y) {
    rows += '\0';
    for (std::uint32_t x = 0; x < AWidth; ++x)
      rows += static_cast<char>((x * 7 + y * 13) & 0xFF);
  }
  return PngOf(GreyHeader(AWidth, AHeight), rows, AChunks);
}

std::string PngDeclaring(std::uint32_t AWidth, std::uint32_t AHeight) {
  return PngOf(GreyHeader(AWidth, AHeight), std::string(1 + 64, '\0'), 1);
}

std::string Jpeg(int AWidth, int AHeight) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(AWidth);
  info.image_height = static_cast<JDIMENSION>(AHeight);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::mt19937 noise(7);
  std::vector<unsigned char> row(static_cast<std::size_t>(AWidth) * 3);
  while (info.next_scanline < info.image_height) {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<unsigned char>((x + info.next_scanline) / 2 + noise() % 64);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return jpeg;
}

std::string Zip() {
  std::string text;
  for (int line = 0; line < 2000; ++line)
    text += "line " + std::to_string(line * 7919 % 10007) + " of the report\n";
  return ZipOf({{"word/document.xml", text}, {"docProps/app.xml", text.substr(0, 3000)}, {"empty", ""}}, false);
}

std::string ZipDeclaring(std::uint32_t ADeclared) {
  std::string zip = ZipOf({{"big.bin", std::string(100, 'x')}}, true);
  // The uncompressed size sits at byte 22 of the local header and at byte
  // 24 of the central directory's entry.
  const auto put = [&zip, ADeclared](std::size_t AAt) {
    for (int i = 0; i < 4; ++i)
      zip[AAt + i] = static_cast<char>((ADeclared >> (8 * i)) & 0xFF);
  };
  put(22);
  put(zip.find("PK\x01\x02") + 24);
  return zip;
}

std::string Pdf(std::size_t APageText) {
  std::string text;
  for (int line = 0; text.size() < APageText; ++line)
    text += "BT /F1 10 Tf 72 " + std::to_string(720 - line % 60 * 11) + " Td (Line " + std::to_string(line) +
            " of the paper) Tj ET\n";
  const std::vector<std::string> objects{
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n",
      "4 0 obj\n<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream\nendobj\n"};
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(pdf.size());
    pdf += object;
  }
  const std::size_t table = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  return pdf;
}

std::string Mp4(std::size_t AMediaBytes) {
  const std::string ftyp = Box("ftyp", std::string("isom\0\0\2\0isomiso2mp41", 20));
  std::string media(AMediaBytes, '\0');
  for (std::size_t i = 0; i < media.size(); ++i)
    media[i] = static_cast<char>(i * 31 % 251);
  const std::size_t mediaAt = ftyp.size() + 8;
  std::string offsets(4, '\0'); // version and flags
  PutBig32(offsets, 2);
  PutBig32(offsets, static_cast<std::uint32_t>(mediaAt));
  PutBig32(offsets, static_cast<std::uint32_t>(mediaAt + AMediaBytes / 2));
  const std::string table = Box("stbl", Box("stco", offsets));
  const std::string moov =
      Box("moov", Box("mvhd", std::string(100, '\0')) + Box("trak", Box("mdia", Box("minf", table))));
  return ftyp + Box("mdat", media) + moov;
}

std::string Mp3(int AFrames) {
  std::string mp3("ID3\x03\0\0\0\0\0\x0A", 10);
  mp3 += std::string(10, '\0'); // the tag's body
  constexpr std::size_t kFrameLength = 417; // 144 * 128000 / 44100
  for (int frame = 0; frame < AFrames; ++frame) {
    std::string body(kFrameLength - 4, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<char>((i + static_cast<std::size_t>(frame)) * 7 % 256);
    mp3 += std::string("\xFF\xFB\x90\x00", 4) + body;
  }
  return mp3;
}

std::string Bmp(int AWidth, int AHeight) {
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(AWidth) * 24 + 31) / 32 * 4;
  const std::uint32_t pixels = rowBytes * static_cast<std::uint32_t>(AHeight);
  std::string bmp = "BM";
  PutLittle(bmp, 54 + pixels, 4);
  PutLittle(bmp, 0, 4);
  PutLittle(bmp, 54, 4);
  PutLittle(bmp, 40, 4);
  PutLittle(bmp, static_cast<std::uint32_t>(AWidth), 4);
  PutLittle(bmp, static_cast<std::uint32_t>(AHeight), 4);
  PutLittle(bmp, 1, 2);
  PutLittle(bmp, 24, 2);
  PutLittle(bmp, 0, 4);
  PutLittle(bmp, pixels, 4);
  bmp += std::string(16, '\0');
  for (std::uint32_t i = 0; i < pixels; ++i)
    bmp += static_cast<char>(i % 253);
  return bmp;
}

std::string Gif(int AWidth, int AHeight) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tarnwick-sample-" + std::to_string(std::random_device{}()) + ".gif");
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(gif, AWidth, AHeight, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, AWidth, AHeight, false, nullptr);
  std::vector<unsigned char> pixels = Noise(AWidth, AHeight, 1);
  for (int y = 0; y < AHeight; ++y)
    EGifPutLine(gif, pixels.data() + static_cast<std::size_t>(y) * AWidth, AWidth);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  std::string bytes = FileBytes(path);
  std::filesystem::remove(path);
  return bytes;
}

std::string Tiff(int AWidth, int AHeight) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tarnwick-sample-" + std::to_string(std::random_device{}()) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, AWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, AHeight);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<unsigned char> pixels = Noise(AWidth, AHeight, 1);
  for (int y = 0; y < AHeight; ++y)
    TIFFWriteScanline(tiff, pixels.data() + static_cast<std::size_t>(y) * AWidth, static_cast<std::uint32_t>(y), 0);
  TIFFClose(tiff);
  std::string bytes = FileBytes(path);
  std::filesystem::remove(path);
  return bytes;
}

std::string Webp(int AWidth, int AHeight) {
  const std::vector<unsigned char> pixels = Noise(AWidth, AHeight, 3);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeRGB(pixels.data(), AWidth, AHeight, AWidth * 3, 80, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

} // namespace samples
