#include "tests/support/FileSamples.h"

#include "content/uContentCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The file's later half taken by another file's bytes, as when its clusters
// were freed and reused.
std::string OverwrittenFromHalf(std::string ABytes) {
  const std::string other = "Another file's text took these clusters. ";
  for (std::size_t at = ABytes.size() / 2; at < ABytes.size(); ++at)
    ABytes[at] = other[at % other.size()];
  return ABytes;
}

std::string CutToHalf(const std::string& ABytes) { return ABytes.substr(0, ABytes.size() / 2); }

// Counts what a check reads, to show that no declared size makes it read
// more than the file.
class TCountingStream : public IStreamEx {
public:
  explicit TCountingStream(const std::string& ABytes)
      : FInner(StreamEx::GetMemoryStream(ABytes.data(), static_cast<std::int32_t>(ABytes.size()))) {}
  std::int64_t Read(std::int64_t APos, std::int64_t ASize, void* ADest) override {
    const std::int64_t read = FInner->Read(APos, ASize, ADest);
    Total += read;
    return read;
  }
  std::int64_t Size() override { return FInner->Size(); }
  std::int64_t Total = 0;

private:
  IStreamExPtr FInner;
};

TContentVerdict Check(const std::string& ABytes, const std::u16string& AName) {
  TCountingStream stream(ABytes);
  return CheckContent(stream, AName);
}

struct TCase {
  const char* Name;
  std::string Bytes;
  std::u16string FileName;
  TContentState Expected;
  // A piece of the verdict's detail that names the place or the reason.
  std::string DetailHas;
};

void PrintTo(const TCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ContentCheck : public testing::TestWithParam<TCase> {};

TEST_P(ContentCheck, TellsWhetherTheFileOpens) {
  const TCase& c = GetParam();
  const TContentVerdict verdict = Check(c.Bytes, c.FileName);
  EXPECT_EQ(verdict.State, c.Expected) << VerdictText(verdict);
  EXPECT_NE(verdict.Detail.find(c.DetailHas), std::string::npos) << VerdictText(verdict);
}

const std::string kPng = samples::Png(300, 200, 3);
const std::string kJpeg = samples::Jpeg(320, 240);
const std::string kZip = samples::Zip();
const std::string kPdf = samples::Pdf();
const std::string kMp4 = samples::Mp4(20000);
const std::string kMp3 = samples::Mp3(40);
const std::string kBmp = samples::Bmp(64, 48);
const std::string kGif = samples::Gif(120, 90);
const std::string kTiff = samples::Tiff(120, 90);
const std::string kWebp = samples::Webp(120, 90);
const std::string kText = "Shopping list\r\n\tmilk, bread, caf\xC3\xA9\n";
const std::string kUtf16 = std::string("\xFF\xFEh\0i\0\x3D\xD8\x00\xDE", 10);

// Bytes that sit in the middle of a file, as after a clusters' worth of
// zeros took the place of the file's own.
std::string ZerosInTheMiddle(std::string ABytes) {
  std::fill(ABytes.begin() + static_cast<std::ptrdiff_t>(ABytes.size() / 3),
            ABytes.begin() + static_cast<std::ptrdiff_t>(ABytes.size() / 2), '\0');
  return ABytes;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ContentCheck,
    testing::Values(
        TCase{"PngIntact", kPng, u"a.png", TContentState::Opens, ""},
        TCase{"PngOfOnePixel", samples::Png(1, 1), u"dot.png", TContentState::Opens, ""},
        TCase{"PngOverwritten", OverwrittenFromHalf(kPng), u"a.png", TContentState::Damaged, "at byte "},
        TCase{"PngCut", CutToHalf(kPng), u"a.png", TContentState::Damaged, "at byte "},
        TCase{"PngDeclaringMoreRowsThanItHolds", samples::PngDeclaring(64, 64), u"a.png", TContentState::Damaged,
              "ends before the image does"},
        TCase{"JpegIntact", kJpeg, u"a.jpg", TContentState::Opens, ""},
        TCase{"JpegOverwritten", OverwrittenFromHalf(kJpeg), u"a.jpg", TContentState::Damaged, "at byte "},
        TCase{"JpegCut", CutToHalf(kJpeg), u"a.jpg", TContentState::Damaged, "Premature end"},
        TCase{"ZipIntact", kZip, u"a.docx", TContentState::Opens, ""},
        TCase{"ZipMemberOverwritten", [] {
                std::string zip = kZip;
                const std::size_t member = zip.find("word/document.xml") + 100;
                for (std::size_t at = member; at < member + 64; ++at)
                  zip[at] = 'x';
                return zip;
              }(),
              u"a.docx", TContentState::Damaged, "member word/document.xml"},
        TCase{"ZipCut", CutToHalf(kZip), u"a.docx", TContentState::Damaged, "its table of contents"},
        TCase{"PdfIntact", kPdf, u"a.pdf", TContentState::Opens, ""},
        TCase{"PdfOverwritten", OverwrittenFromHalf(kPdf), u"a.pdf", TContentState::Damaged, "end marker"},
        TCase{"PdfObjectMoved", [] {
                // The table places object 2 three bytes past its start.
                std::string pdf = kPdf;
                const std::string at = std::to_string(pdf.find("2 0 obj"));
                const std::string entry = std::string(10 - at.size(), '0') + at + " 00000 n";
                const std::string moved = std::to_string(pdf.find("2 0 obj") + 3);
                pdf.replace(pdf.find(entry), 10, std::string(10 - moved.size(), '0') + moved);
                return pdf;
              }(),
              u"a.pdf", TContentState::Damaged, "object 2 is not where"},
        TCase{"Mp4Intact", kMp4, u"clip.mp4", TContentState::Opens, ""},
        TCase{"Mp4Cut", CutToHalf(kMp4), u"clip.mp4", TContentState::Damaged, "box mdat does not fit"},
        TCase{"Mp4MovieBoxOverwritten", OverwrittenFromHalf(kMp4), u"clip.mp4", TContentState::Damaged, "at byte "},
        TCase{"Mp4OffsetPastTheEnd", [] {
                std::string mp4 = kMp4;
                mp4.replace(mp4.size() - 4, 4, std::string("\x7F\0\0\0", 4));
                return mp4;
              }(),
              u"clip.mp4", TContentState::Damaged, "past the end of the file"},
        TCase{"Mp3Intact", kMp3, u"song.mp3", TContentState::Opens, ""},
        TCase{"Mp3FramesBreakOff", ZerosInTheMiddle(kMp3), u"song.mp3", TContentState::Damaged,
              "the audio frames break off"},
        TCase{"Mp3Cut", kMp3.substr(0, kMp3.size() - 100), u"song.mp3", TContentState::Damaged, "cut short"},
        TCase{"BmpIntact", kBmp, u"icon.bmp", TContentState::Opens, ""},
        TCase{"BmpCut", CutToHalf(kBmp), u"icon.bmp", TContentState::Damaged, "the file ends before"},
        TCase{"GifIntact", kGif, u"anim.gif", TContentState::Opens, ""},
        TCase{"GifOverwritten", OverwrittenFromHalf(kGif), u"anim.gif", TContentState::Damaged, "at byte "},
        TCase{"GifCut", CutToHalf(kGif), u"anim.gif", TContentState::Damaged, "at byte "},
        TCase{"TiffIntact", kTiff, u"scan.tif", TContentState::Opens, ""},
        TCase{"TiffStripsOverwritten", ZerosInTheMiddle(kTiff), u"scan.tif", TContentState::Damaged, "in strip "},
        TCase{"WebpIntact", kWebp, u"pic.webp", TContentState::Opens, ""},
        TCase{"WebpCut", CutToHalf(kWebp), u"pic.webp", TContentState::Damaged, "ends before the size"},
        TCase{"TextIntact", kText, u"list.txt", TContentState::Opens, ""},
        TCase{"Utf16TextIntact", kUtf16, u"list.txt", TContentState::Opens, ""},
        TCase{"TextWithZeros", ZerosInTheMiddle(std::string(3000, 'a')), u"list.txt", TContentState::Damaged,
              "at byte 1000: a control character"},
        TCase{"Utf16LoneSurrogate", kUtf16.substr(0, 8) + std::string("h\0", 2), u"list.txt",
              TContentState::Damaged, "at byte 8"},
        TCase{"StartLostNameSaysPicture", std::string(4096, '\0'), u"holiday.JPG", TContentState::Damaged,
              "at byte 0"},
        TCase{"UnknownKind", std::string(4096, 'q'), u"notes.xyz", TContentState::NotChecked, "no check knows"}),
    [](const testing::TestParamInfo<TCase>& AInfo) { return std::string(AInfo.param.Name); });

// Sizes a file declares cost nothing beyond its own bytes: the check stops
// with the reason.
TEST(ContentCheckLimits, DeclaredSizesStopTheCheckWithTheirReason) {
  const struct {
    std::string Bytes;
    std::u16string Name;
    std::string Reason;
  } bombs[] = {
      {samples::PngDeclaring(100000, 100000), u"bomb.png", "declares 100000 x 100000 pixels"},
      {samples::ZipDeclaring(0xF0000000u), u"bomb.zip", "member big.bin declares 3.8 GiB"},
  };
  for (const auto& bomb : bombs) {
    TCountingStream stream(bomb.Bytes);
    const TContentVerdict verdict = CheckContent(stream, bomb.Name);
    EXPECT_EQ(verdict.State, TContentState::NotChecked) << VerdictText(verdict);
    EXPECT_NE(verdict.Detail.find(bomb.Reason), std::string::npos) << VerdictText(verdict);
    EXPECT_LE(stream.Total, static_cast<std::int64_t>(bomb.Bytes.size()) * 2);
  }
}

// A cancel heard inside a library's read is the cancel, not damage.
TEST(ContentCheckLimits, ACancelStopsTheCheckOfEveryKind) {
  const std::pair<std::string, std::u16string> files[] = {
      {kJpeg, u"a.jpg"}, {kPng, u"a.png"},  {kZip, u"a.docx"}, {kPdf, u"a.pdf"}, {kGif, u"a.gif"},
      {kTiff, u"a.tif"}, {kWebp, u"a.webp"}, {kMp4, u"a.mp4"}, {kMp3, u"a.mp3"}, {kText, u"a.txt"}};
  for (const auto& [bytes, name] : files) {
    TCountingStream stream(bytes);
    const TContentVerdict verdict = CheckContent(stream, name, [](std::int64_t) { return false; });
    EXPECT_EQ(verdict.State, TContentState::NotChecked) << VerdictText(verdict);
    EXPECT_EQ(verdict.Detail, "canceled");
  }
}

TEST(ContentCheckLimits, VerdictsReadAsListingsShowThem) {
  EXPECT_EQ(VerdictText({TContentState::Opens, {}}), "opens");
  EXPECT_EQ(VerdictText({TContentState::Damaged, "at byte 12: x"}), "damaged at byte 12: x");
  EXPECT_EQ(VerdictText({TContentState::NotChecked, "why"}), "not checked: why");
}

} // namespace
