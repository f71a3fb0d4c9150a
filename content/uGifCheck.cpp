#include "content/uFormatChecks.h"

#include <exception>
#include <string>
#include <vector>

#include <gif_lib.h>

namespace {

// giflib reads through this, from the file's recoverable bytes; a cancel
// met in a read is kept and raised again once giflib has returned.
struct TGifBytes {
  TContentReader& Reader;
  std::int64_t Position = 0;
  std::exception_ptr Stop;
};

int ReadGif(GifFileType* AFile, GifByteType* ADest, int ASize) {
  TGifBytes& bytes = *static_cast<TGifBytes*>(AFile->UserData);
  try {
    const std::size_t read = bytes.Reader.ReadAt(bytes.Position, ADest, static_cast<std::size_t>(ASize));
    bytes.Position += static_cast<std::int64_t>(read);
    return static_cast<int>(read);
  } catch (...) {
    bytes.Stop = std::current_exception();
  }
  return 0;
}

class TGif {
public:
  explicit TGif(TContentReader& AReader) : FBytes{AReader, 0, {}} {
    int error = 0;
    FFile = DGifOpen(&FBytes, ReadGif, &error);
    RaiseStop();
    if (FFile == nullptr)
      ThrowDamaged(FBytes.Position, GifErrorString(error));
  }
  ~TGif() {
    int error = 0;
    DGifCloseFile(FFile, &error);
  }
  TGif(const TGif&) = delete;
  TGif& operator=(const TGif&) = delete;

  GifFileType* Get() const { return FFile; }
  // After a call that failed: why, and where the file was read to.
  [[noreturn]] void Fail() const {
    RaiseStop();
    const char* why = GifErrorString(FFile->Error);
    ThrowDamaged(FBytes.Position, why ? why : "the picture cannot be decoded");
  }
  void RaiseStop() const {
    if (FBytes.Stop)
      std::rethrow_exception(FBytes.Stop);
  }

private:
  TGifBytes FBytes;
  GifFileType* FFile = nullptr;
};

} // namespace

// Every frame decoded row by row into one row's memory.
void CheckGif(TContentReader& AReader) {
  const TGif gif(AReader);
  std::vector<GifPixelType> row;
  std::int64_t pixels = 0;
  for (GifRecordType record = UNDEFINED_RECORD_TYPE; record != TERMINATE_RECORD_TYPE;) {
    if (DGifGetRecordType(gif.Get(), &record) == GIF_ERROR)
      gif.Fail();
    if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.Get()) == GIF_ERROR)
        gif.Fail();
      const GifImageDesc& frame = gif.Get()->Image;
      pixels += static_cast<std::int64_t>(frame.Width) * frame.Height;
      if (pixels > kContentUnpackLimit)
        ThrowNotChecked("its frames hold more pixels than a check decodes");
      row.resize(static_cast<std::size_t>(frame.Width));
      for (int y = 0; y < frame.Height; ++y)
        if (DGifGetLine(gif.Get(), row.data(), frame.Width) == GIF_ERROR)
          gif.Fail();
    } else if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.Get(), &code, &block) == GIF_ERROR)
        gif.Fail();
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.Get(), &block) == GIF_ERROR)
          gif.Fail();
    }
  }
}
