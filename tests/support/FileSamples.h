#pragma once

#include <cstdint>
#include <string>

// Small, intact files of each kind the content check knows, made the way
// their own programs make them.
namespace samples {

// A grey gradient of AWidth x AHeight pixels, its rows deflated into
// AChunks image data chunks.
std::string Png(std::uint32_t AWidth, std::uint32_t AHeight, int AChunks = 1);
// A PNG whose header declares AWidth x AHeight pixels but holds one row.
std::string PngDeclaring(std::uint32_t AWidth, std::uint32_t AHeight);
// A noisy colour picture, so that most of its bytes are coded pixels.
std::string Jpeg(int AWidth, int AHeight);
// A zip of a few text members, deflated.
std::string Zip();
// A zip of one stored member whose headers declare ADeclared bytes.
std::string ZipDeclaring(std::uint32_t ADeclared);
// A one-page PDF with a cross-reference table; its page's text stream
// holds APageText bytes.
std::string Pdf(std::size_t APageText = 0);

// A movie of boxes as cameras write them: ftyp, an mdat of AMediaBytes,
// then a moov whose chunk offsets point into the mdat.
std::string Mp4(std::size_t AMediaBytes);
// An ID3v2 tag and AFrames MPEG-1 layer III frames (128 kbit/s, 44.1 kHz).
std::string Mp3(int AFrames);
// A 24-bit bitmap of AWidth x AHeight pixels.
std::string Bmp(int AWidth, int AHeight);
// A noisy picture of AWidth x AHeight pixels as a GIF (LZW), a TIFF of
// LZW-compressed strips, and a lossy WebP.
std::string Gif(int AWidth, int AHeight);
std::string Tiff(int AWidth, int AHeight);
std::string Webp(int AWidth, int AHeight);

} // namespace samples
