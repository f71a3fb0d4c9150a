#include "content/uFormatChecks.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <tiffio.h>

namespace {

// Most memory one strip or tile may take; larger ones are not decoded.
constexpr tmsize_t kLargestPiece = tmsize_t{256} << 20;

// libtiff reads through this, from the file's recoverable bytes, and says
// what went wrong here rather than to the process's handlers.
struct TTiffBytes {
  TLibraryReads Reads;
  std::string FirstError;
};

TTiffBytes& BytesOf(thandle_t AHandle) { return *static_cast<TTiffBytes*>(AHandle); }

tmsize_t ReadTiff(thandle_t AHandle, void* ADest, tmsize_t ASize) {
  return BytesOf(AHandle).Reads.ReadOn(ADest, static_cast<std::size_t>(ASize));
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekTiff(thandle_t AHandle, toff_t AOffset, int AWhence) {
  TLibraryReads& reads = BytesOf(AHandle).Reads;
  const std::int64_t base = AWhence == SEEK_CUR ? reads.Position : AWhence == SEEK_END ? reads.Reader().Size() : 0;
  reads.Position = base + static_cast<std::int64_t>(AOffset);
  return static_cast<toff_t>(reads.Position);
}

int CloseTiff(thandle_t) { return 0; }
toff_t SizeOfTiff(thandle_t AHandle) { return static_cast<toff_t>(BytesOf(AHandle).Reads.Reader().Size()); }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

int NoteError(TIFF*, void* AState, const char*, const char* AFormat, va_list AArguments) {
  TTiffBytes& bytes = *static_cast<TTiffBytes*>(AState);
  if (bytes.FirstError.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, AFormat, AArguments);
    bytes.FirstError = text;
  }
  return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TTiff {
public:
  explicit TTiff(TContentReader& AReader) : FBytes{TLibraryReads(AReader), {}} {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLargestPiece);
    TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, &FBytes);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, &FBytes);
    FFile = TIFFClientOpenExt("picture", "rm", &FBytes, ReadTiff, WriteNothing, SeekTiff, CloseTiff, SizeOfTiff,
                              MapNothing, UnmapNothing, options);
    TIFFOpenOptionsFree(options);
    if (FFile == nullptr)
      Fail("its header");
  }
  ~TTiff() {
    if (FFile != nullptr)
      TIFFClose(FFile);
  }
  TTiff(const TTiff&) = delete;
  TTiff& operator=(const TTiff&) = delete;

  TIFF* Get() const { return FFile; }
  [[noreturn]] void Fail(const std::string& APlace) const {
    FBytes.Reads.RaiseStop();
    ThrowDamaged("in " + APlace, FBytes.FirstError.empty() ? "it cannot be decoded" : FBytes.FirstError);
  }

private:
  TTiffBytes FBytes;
  TIFF* FFile = nullptr;
};

} // namespace

// Every page's strips or tiles decoded, one at a time.
void CheckTiff(TContentReader& AReader) {
  const TTiff tiff(AReader);
  std::vector<unsigned char> piece;
  std::int64_t decoded = 0;
  int page = 1;
  do {
    const bool tiled = TIFFIsTiled(tiff.Get()) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tiff.Get()) : TIFFStripSize(tiff.Get());
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff.Get()) : TIFFNumberOfStrips(tiff.Get());
    if (size <= 0 || size > kLargestPiece)
      ThrowNotChecked("page " + std::to_string(page) + " is cut in pieces larger than a check decodes");
    piece.resize(static_cast<std::size_t>(size));
    for (std::uint32_t i = 0; i < count; ++i) {
      decoded += size;
      if (decoded > kContentUnpackLimit)
        ThrowNotChecked("its pages hold more than a check decodes");
      const tmsize_t read = tiled ? TIFFReadEncodedTile(tiff.Get(), i, piece.data(), size)
                                  : TIFFReadEncodedStrip(tiff.Get(), i, piece.data(), size);
      if (read < 0)
        tiff.Fail((tiled ? "tile " : "strip ") + std::to_string(i + 1) + " of page " + std::to_string(page));
    }
    ++page;
  } while (TIFFReadDirectory(tiff.Get()) != 0);
}
