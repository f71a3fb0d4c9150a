#pragma once

#include "content/uContentReader.h"

#include <cstdint>
#include <string_view>

// One check per kind of file; each returns when the file opens and throws
// EContentStop when it does not, or cannot be told.
void CheckPng(TContentReader& AReader);
void CheckJpeg(TContentReader& AReader);
void CheckZip(TContentReader& AReader);
void CheckPdf(TContentReader& AReader);
void CheckMp4(TContentReader& AReader);
void CheckMp3(TContentReader& AReader);
void CheckBmp(TContentReader& AReader);
void CheckGif(TContentReader& AReader);
void CheckTiff(TContentReader& AReader);
void CheckWebp(TContentReader& AReader);
void CheckText(TContentReader& AReader);

// Big-endian and little-endian numbers in file headers.
inline std::uint32_t BigEndian32(const unsigned char* ABytes) {
  return (std::uint32_t{ABytes[0]} << 24) | (std::uint32_t{ABytes[1]} << 16) | (std::uint32_t{ABytes[2]} << 8) |
         ABytes[3];
}
inline std::uint32_t LittleEndian32(const unsigned char* ABytes) {
  return std::uint32_t{ABytes[0]} | std::uint32_t{ABytes[1]} << 8 | std::uint32_t{ABytes[2]} << 16 |
         std::uint32_t{ABytes[3]} << 24;
}
