#include "content/uContentReader.h"

#include <algorithm>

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
