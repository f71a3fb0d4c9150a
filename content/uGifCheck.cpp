#include "content/uFormatChecks.h"

#include <string>
#include <vector>

#include <gif_lib.h>

namespace {

int ReadGif(GifFileType* AFile, GifByteType* ADest, int ASize) {
  const std::int64_t read = static_cast<TLibraryReads*>(AFile->UserData)->ReadOn(ADest, static_cast<std::size_t>(ASize));
  return read < 0 ? 0 : static_cast<int>(read);
}

class TGif {
public:
  explicit TGif(TContentReader& AReader) : FReads(AReader) {
    int error = 0;
    FFile = DGifOpen(&FReads, ReadGif, &error);
    FReads.RaiseStop();
    if (FFile == nullptr)
      ThrowDamaged(FReads.Position, GifErrorString(error));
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
    FReads.RaiseStop();
    const char* why = GifErrorString(FFile->Error);
    ThrowDamaged(FReads.Position, why ? why : "the picture cannot be decoded");
  }

private:
  TLibraryReads FReads;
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
