// One file's bytes checked for whether they open, from the input: its first
// byte picks the name the file had (which decides the kind where the bytes
// do not), the rest is the file.

#include "content/uContentCheck.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const std::array<std::u16string, 12> kNames{u"photo.jpg", u"picture.png", u"thesis.docx", u"paper.pdf",
                                            u"clip.mp4",  u"song.mp3",    u"icon.bmp",    u"list.txt",
                                            u"anim.gif",  u"scan.tif",    u"pic.webp",    u"notes.bin"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0)
    return 0;
  const IStreamExPtr file = StreamEx::GetMemoryStream(AData + 1, static_cast<std::int32_t>(ASize - 1));
  (void)CheckContent(*file, kNames[AData[0] % kNames.size()]);
  return 0;
}
