#include "content/uFormatChecks.h"

namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// Text holds no control characters but these: tab, line feed, vertical tab,
// form feed, carriage return, and the old end-of-file and escape marks.
// Zeros and other controls are what a file shows where its clusters now
// read as empty or as another file's bytes.
bool IsTextByte(unsigned char AByte) {
  return AByte >= 0x20 || (AByte >= '\t' && AByte <= '\r') || AByte == 0x1A || AByte == 0x1B;
}

// UTF-16 text: whole code units, surrogates in pairs, no zero characters.
void CheckUtf16(TContentReader& AReader, bool ABigEndian) {
  if (AReader.Size() % 2 != 0)
    ThrowDamaged(AReader.Size() - 1, "the text ends inside a character");
  bool pendingHigh = false;
  for (std::int64_t at = 2; at < AReader.Size(); at += 2) {
    const unsigned char* unit = AReader.Window(at, 2);
    const unsigned value = ABigEndian ? (unit[0] << 8 | unit[1]) : (unit[1] << 8 | unit[0]);
    const bool high = value >= 0xD800 && value < 0xDC00;
    const bool low = value >= 0xDC00 && value < 0xE000;
    if (value == 0 || low != pendingHigh)
      ThrowDamaged(at, "a character no text holds");
    pendingHigh = high;
  }
  if (pendingHigh)
    ThrowDamaged(AReader.Size(), "the text ends inside a character");
}

} // namespace

void CheckText(TContentReader& AReader) {
  if (const unsigned char* mark = AReader.Window(0, 2); mark && (mark[0] == 0xFF || mark[0] == 0xFE) &&
                                                         mark[1] == (mark[0] ^ 0x01)) {
    CheckUtf16(AReader, mark[0] == 0xFE);
    return;
  }
  std::vector<unsigned char> piece(kPieceSize);
  for (std::int64_t at = 0; at < AReader.Size(); at += static_cast<std::int64_t>(piece.size())) {
    piece.resize(AReader.ReadAt(at, piece.data(), kPieceSize));
    for (std::size_t i = 0; i < piece.size(); ++i)
      if (!IsTextByte(piece[i]))
        ThrowDamaged(at + static_cast<std::int64_t>(i), "a control character no text holds");
    if (piece.empty())
      break;
  }
}
