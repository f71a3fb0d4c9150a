#include "content/uContentReader.h"

#include <algorithm>

namespace {

// Enough for any header a check steps through, few reads for the rest.
constexpr std::size_t kWindowSize = 256 * 1024;

} // namespace

void ThrowDamaged(std::int64_t AOffset, const std::string& AWhat) {
  ThrowDamaged("at byte " + std::to_string(AOffset), AWhat);
}

void ThrowDamaged(const std::string& APlace, const std::string& AWhat) {
  throw EContentStop({TContentState::Damaged, APlace + ": " + AWhat});
}

void ThrowNotChecked(const std::string& AWhy) { throw EContentStop({TContentState::NotChecked, AWhy}); }

TContentReader::TContentReader(IStreamEx& AStream, const TContentProgress& AProgress)
    : FStream(AStream), FProgress(AProgress), FSize(std::max<std::int64_t>(AStream.Size(), 0)) {}

std::size_t TContentReader::ReadAt(std::int64_t AOffset, void* ADest, std::size_t ASize) {
  if (AOffset < 0 || AOffset >= FSize)
    return 0;
  const std::int64_t wanted = std::min<std::int64_t>(static_cast<std::int64_t>(ASize), FSize - AOffset);
  const std::int64_t read = std::clamp<std::int64_t>(FStream.Read(AOffset, wanted, ADest), 0, wanted);
  FRead += read;
  if (FProgress && !FProgress(FRead))
    ThrowNotChecked("canceled");
  return static_cast<std::size_t>(read);
}

void TContentReader::ReadExactly(std::int64_t AOffset, void* ADest, std::size_t ASize, const std::string& AWhat) {
  if (ReadAt(AOffset, ADest, ASize) != ASize)
    ThrowDamaged(std::min(AOffset, FSize), "the file ends inside " + AWhat);
}

const unsigned char* TContentReader::Window(std::int64_t AOffset, std::size_t ASize) {
  if (AOffset < 0 || ASize > kWindowSize || AOffset > FSize - static_cast<std::int64_t>(ASize))
    return nullptr;
  if (AOffset < FWindowAt || AOffset + static_cast<std::int64_t>(ASize) > FWindowAt + static_cast<std::int64_t>(FWindow.size())) {
    FWindow.resize(kWindowSize);
    FWindow.resize(ReadAt(AOffset, FWindow.data(), FWindow.size()));
    FWindowAt = AOffset;
    if (FWindow.size() < ASize)
      return nullptr;
  }
  return FWindow.data() + (AOffset - FWindowAt);
}

std::int64_t TLibraryReads::ReadOn(void* ADest, std::size_t ASize) noexcept {
  try {
    const std::size_t read = FReader.ReadAt(Position, ADest, ASize);
    Position += static_cast<std::int64_t>(read);
    return static_cast<std::int64_t>(read);
  } catch (...) {
    FStop = std::current_exception();
  }
  return -1;
}

void TLibraryReads::RaiseStop() const {
  if (FStop)
    std::rethrow_exception(FStop);
}
