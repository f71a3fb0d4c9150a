#include "content/uFormatChecks.h"

#include "foundation/uSizeText.h"

#include <vector>

#include <zip.h>

namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// libzip reads the archive through this, from the file's recoverable bytes.
struct TArchiveBytes {
  TLibraryReads Reads;
  zip_error_t Error{};
};

zip_int64_t ReadArchive(void* AState, void* AData, zip_uint64_t ASize, zip_source_cmd_t ACommand) {
  TArchiveBytes& bytes = *static_cast<TArchiveBytes*>(AState);
  const std::uint64_t size = static_cast<std::uint64_t>(bytes.Reads.Reader().Size());
  switch (ACommand) {
  case ZIP_SOURCE_OPEN:
    bytes.Reads.Position = 0;
    return 0;
  case ZIP_SOURCE_READ: {
    const std::int64_t read =
        bytes.Reads.ReadOn(AData, static_cast<std::size_t>(std::min<zip_uint64_t>(ASize, kPieceSize)));
    if (read < 0)
      zip_error_set(&bytes.Error, ZIP_ER_READ, 0);
    return read;
  }
  case ZIP_SOURCE_SEEK: {
    const zip_int64_t position = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(bytes.Reads.Position), size,
                                                                AData, ASize, &bytes.Error);
    if (position < 0)
      return -1;
    bytes.Reads.Position = position;
    return 0;
  }
  case ZIP_SOURCE_TELL:
    return bytes.Reads.Position;
  case ZIP_SOURCE_STAT: {
    zip_stat_t* stat = static_cast<zip_stat_t*>(AData);
    zip_stat_init(stat);
    stat->size = size;
    stat->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&bytes.Error, AData, ASize);
  case ZIP_SOURCE_SUPPORTS:
    return ZIP_SOURCE_SUPPORTS_SEEKABLE;
  case ZIP_SOURCE_CLOSE:
  case ZIP_SOURCE_FREE:
    return 0;
  default:
    zip_error_set(&bytes.Error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

class TArchive {
public:
  explicit TArchive(TContentReader& AReader) : FBytes{TLibraryReads(AReader), {}} {
    zip_error_t error{};
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(ReadArchive, &FBytes, &error);
    if (source != nullptr) {
      FArchive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
      if (FArchive == nullptr)
        zip_source_free(source);
    }
    RaiseStop();
    if (FArchive == nullptr) {
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      ThrowDamaged("in its table of contents", why);
    }
    zip_error_fini(&error);
  }
  ~TArchive() {
    if (FArchive != nullptr)
      zip_discard(FArchive);
    zip_error_fini(&FBytes.Error);
  }
  TArchive(const TArchive&) = delete;
  TArchive& operator=(const TArchive&) = delete;

  zip_t* Get() const { return FArchive; }
  void RaiseStop() const { FBytes.Reads.RaiseStop(); }

private:
  TArchiveBytes FBytes;
  zip_t* FArchive = nullptr;
};

// Unpacks member AIndex whole: libzip compares its checksum at the end.
void CheckMember(const TArchive& AArchive, zip_uint64_t AIndex, const std::string& AName,
                 std::vector<char>& APiece) {
  zip_file_t* member = zip_fopen_index(AArchive.Get(), AIndex, 0);
  AArchive.RaiseStop();
  if (member == nullptr)
    ThrowDamaged("in member " + AName, zip_strerror(AArchive.Get()));
  zip_int64_t read = 0;
  while ((read = zip_fread(member, APiece.data(), APiece.size())) > 0) {
  }
  const std::string why = read < 0 ? zip_file_strerror(member) : "";
  zip_fclose(member);
  AArchive.RaiseStop();
  if (read < 0)
    ThrowDamaged("in member " + AName, why);
}

} // namespace

void CheckZip(TContentReader& AReader) {
  const TArchive archive(AReader);
  const zip_int64_t count = zip_get_num_entries(archive.Get(), 0);
  std::vector<char> piece(kPieceSize);
  std::int64_t unpacked = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.Get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
      ThrowDamaged("in member " + std::to_string(index + 1), zip_strerror(archive.Get()));
    const std::string name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : std::to_string(index + 1);
    const std::int64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? static_cast<std::int64_t>(stat.size) : 0;
    if (size > kContentUnpackLimit - unpacked)
      ThrowNotChecked("member " + name + " declares " + SizeText(size) + ", more than a check unpacks");
    unpacked += size;
    CheckMember(archive, static_cast<zip_uint64_t>(index), name, piece);
  }
}
