#include "content/uFormatChecks.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace {

constexpr std::size_t kPieceSize = 64 * 1024;
// Decoding holds a few rows at a time; a progressive picture holds all its
// coefficients, which this caps.
constexpr long kMemoryLimit = 256L * 1024 * 1024;

// One decode, kept apart from C++ objects with destructors: libjpeg leaves
// its errors by a long jump.
struct TJpegDecode {
  explicit TJpegDecode(TContentReader& AReader) : Reads(AReader) {}

  jpeg_decompress_struct Info{};
  jpeg_error_mgr Errors{};
  jpeg_source_mgr Source{};
  std::jmp_buf Jump{};
  TLibraryReads Reads;
  JOCTET Piece[kPieceSize]{};
  // What ended the decode early, and where.
  bool Failed = false;
  bool OutOfMemory = false;
  std::int64_t FailedAt = 0;
  char Message[JMSG_LENGTH_MAX]{};
};

TJpegDecode& DecodeOf(j_common_ptr AInfo) { return *static_cast<TJpegDecode*>(AInfo->client_data); }

std::int64_t Consumed(const TJpegDecode& ADecode) {
  return ADecode.Reads.Position - static_cast<std::int64_t>(ADecode.Source.bytes_in_buffer);
}

[[noreturn]] void Fail(j_common_ptr AInfo) {
  TJpegDecode& decode = DecodeOf(AInfo);
  decode.Failed = true;
  decode.FailedAt = Consumed(decode);
  decode.OutOfMemory = AInfo->err->msg_code == JERR_OUT_OF_MEMORY || AInfo->err->msg_code == JERR_NO_BACKING_STORE;
  AInfo->err->format_message(AInfo, decode.Message);
  std::longjmp(decode.Jump, 1);
}

// Warnings at level -1 are libjpeg's word for corrupt data: a viewer shows
// grey blocks or half a picture, so the first one is the damage.
void Warn(j_common_ptr AInfo, int ALevel) {
  if (ALevel < 0)
    Fail(AInfo);
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr AInfo) {
  TJpegDecode& decode = DecodeOf(reinterpret_cast<j_common_ptr>(AInfo));
  const std::int64_t read = decode.Reads.ReadOn(decode.Piece, kPieceSize);
  if (read < 0)
    std::longjmp(decode.Jump, 1);
  if (read == 0) {
    // The file ends inside the picture: libjpeg's own answer is an end
    // marker and a warning, which is the damage.
    static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
    decode.Source.next_input_byte = kEnd;
    decode.Source.bytes_in_buffer = sizeof kEnd;
    WARNMS(AInfo, JWRN_JPEG_EOF);
    return TRUE;
  }
  decode.Source.next_input_byte = decode.Piece;
  decode.Source.bytes_in_buffer = static_cast<std::size_t>(read);
  return TRUE;
}

void SkipInput(j_decompress_ptr AInfo, long ASize) {
  while (ASize > static_cast<long>(AInfo->src->bytes_in_buffer)) {
    ASize -= static_cast<long>(AInfo->src->bytes_in_buffer);
    AInfo->src->bytes_in_buffer = 0;
    FillInput(AInfo);
  }
  if (ASize > 0) {
    AInfo->src->next_input_byte += ASize;
    AInfo->src->bytes_in_buffer -= static_cast<std::size_t>(ASize);
  }
}

void TermSource(j_decompress_ptr) {}

// Decodes the whole picture at an eighth of its size: every coefficient is
// still read, which is where damage shows, for little of the work. Returns
// false when a long jump ended it.
bool DecodeWhole(TJpegDecode& ADecode) {
  if (setjmp(ADecode.Jump) != 0)
    return false;
  jpeg_decompress_struct& info = ADecode.Info;
  jpeg_read_header(&info, TRUE);
  if (static_cast<std::int64_t>(info.image_width) * info.image_height * info.num_components > kContentUnpackLimit) {
    ADecode.OutOfMemory = true;
    return false;
  }
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height)
    jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  return true;
}

} // namespace

void CheckJpeg(TContentReader& AReader) {
  auto decode = std::make_unique<TJpegDecode>(AReader);
  decode->Info.err = jpeg_std_error(&decode->Errors);
  decode->Errors.error_exit = Fail;
  decode->Errors.emit_message = Warn;
  decode->Info.client_data = decode.get();
  jpeg_create_decompress(&decode->Info);
  decode->Info.mem->max_memory_to_use = kMemoryLimit;
  decode->Source = {nullptr, 0, InitSource, FillInput, SkipInput, jpeg_resync_to_restart, TermSource};
  decode->Info.src = &decode->Source;
  const bool whole = DecodeWhole(*decode);
  jpeg_destroy_decompress(&decode->Info);
  decode->Reads.RaiseStop();
  if (whole)
    return;
  if (decode->OutOfMemory)
    ThrowNotChecked("the picture needs more memory than a check takes");
  ThrowDamaged(decode->FailedAt, decode->Message);
}
