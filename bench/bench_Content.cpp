#include "content/uContentCheck.h"
#include "foundation/uStreamEx.h"
#include "foundation/uUnicode.h"
#include "tests/support/FileSamples.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// "Check ticked files" over a folder of photos: 1,000 JPEG pictures of about
// 1 MiB each, checked, against reading the same files' bytes. Both read
// warm from the page cache, so the ratio is the check's own cost.

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 1000;
constexpr std::int64_t kReadPiece = 64 * 1024;

const std::vector<std::u16string>& Pictures() {
  static const std::vector<std::u16string> paths = [] {
    const fs::path folder = fs::temp_directory_path() / "tarnwick-bench-pictures";
    fs::create_directories(folder);
    const std::string picture = samples::Jpeg(1600, 1056);
    std::vector<std::u16string> made;
    for (int i = 0; i < kPictures; ++i) {
      const fs::path path = folder / ("photo-" + std::to_string(i) + ".jpg");
      if (!fs::exists(path) || fs::file_size(path) != picture.size())
        std::ofstream(path, std::ios::binary).write(picture.data(), static_cast<std::streamsize>(picture.size()));
      made.push_back(FromNativePath(path.string()));
    }
    return made;
  }();
  return paths;
}

void BM_ReadPictures(benchmark::State& AState) {
  std::vector<char> buffer(kReadPiece);
  std::int64_t bytes = 0;
  for (auto _ : AState)
    for (const std::u16string& path : Pictures()) {
      const IStreamExPtr file = StreamEx::GetFileStream(path);
      for (std::int64_t at = 0, read = 0; (read = file->Read(at, kReadPiece, buffer.data())) > 0; at += read)
        bytes += read;
    }
  AState.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckPictures(benchmark::State& AState) {
  std::int64_t bytes = 0;
  for (auto _ : AState)
    for (const std::u16string& path : Pictures()) {
      const IStreamExPtr file = StreamEx::GetFileStream(path);
      if (CheckContent(*file, path).State != TContentState::Opens)
        AState.SkipWithError("a picture does not open");
      bytes += file->Size();
    }
  AState.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CheckPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
