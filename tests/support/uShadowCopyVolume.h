#pragma once

// Tests of the volume with shadow copies (FixtureVolumes' ShadowCopyVolume),
// and the volume with its stores damaged or edited in ways a real volume
// cannot be made to show: the first store's block list overwritten or cut
// short, the volume cut short, a snapshot's records and bitmap changed.

#include "ntfs/uVolumeSource.h"
#include "tests/support/FixtureVolumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace testsupport {

// A test of the volume with shadow copies, in Volume; skipped where the
// shared test data is missing. Local time is UTC, as the snapshots' folders
// are named in local time; programs the test runs inherit it.
template <class TBase = testing::Test>
class TShadowCopyVolumeTest : public TBase {
protected:
  void SetUp() override {
    TBase::SetUp();
    Volume = ShadowCopyVolume();
    if (Volume.empty())
      GTEST_SKIP() << "The volume with shadow copies is not in the shared test data.";
    setenv("TZ", "UTC", 1);
    tzset();
  }

  std::string Volume;
};

// Where the first store's block list lies in the volume, as the store's
// entry in the catalog (at 0x6E30000) names it; the list is one 16 KiB block.
constexpr std::int64_t kFirstStoreBlockList = 0x31564000;

// Where a block's header keeps the offset of the next block of its list.
constexpr std::int64_t kNextBlockOffsetField = 40;

// What the snapshots of record 35 and of the cluster bitmap are read from,
// found by comparing the snapshots vshadowmount shows with the raw volume.
// The first snapshot reads record 35 (syslog, in its cluster 36) from the
// first store's overlay of the MFT's block, the second snapshot (syslog.gz)
// from the second store's, and the first snapshot the first cluster of
// $Bitmap from the first store's copy; the volume itself keeps record 35
// (syslog.gz now) and $Bitmap where its MFT and bitmap say.
constexpr std::int64_t kFirstSnapshotSyslogRecord = 0x31595C00;
constexpr std::int64_t kSecondSnapshotSyslogRecord = 0x6E7DC00;
constexpr std::int64_t kSyslogRecordNow = 0x1555DC00;
constexpr std::int64_t kFirstSnapshotBitmap = 0x31CC7000;
constexpr std::int64_t kBitmapNow = 0x1554B000;
// Fields of a FILE record header, and where record 35 keeps the
// modification time of its standard information.
constexpr std::int64_t kSequenceNumberField = 0x10;
constexpr std::int64_t kRecordFlagsField = 0x16;
constexpr std::int64_t kSyslogModifiedField = 0x58;
// The bitmap's byte of clusters 32 to 39: syslog's cluster 36 is bit 4.
constexpr std::int64_t kSyslogClusterBitmapByte = 4;
constexpr std::uint8_t kSyslogClusterInUse = 0x1F;
constexpr std::uint8_t kSyslogClusterFree = 0x0F;

// Bytes written over the volume's at At.
struct TBytePatch {
  std::int64_t At = 0;
  std::vector<std::uint8_t> Bytes;
};

struct TVolumeEdit {
  const char* Name;
  std::int64_t CutAt; // the volume's new size; 0 to keep it
  std::vector<TBytePatch> Patches;
};

// Damage to the first store alone.
inline const std::vector<TVolumeEdit>& ShadowStoreDamages() {
  static const std::vector<TVolumeEdit> damages = {
      {"BlockListHeaderOverwritten", 0, {{kFirstStoreBlockList, std::vector<std::uint8_t>(128, 0)}}},
      // The list goes on in a block past the volume's end: it is cut short.
      {"BlockListGoesOnPastTheVolume",
       0,
       {{kFirstStoreBlockList + kNextBlockOffsetField, {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}}}},
  };
  return damages;
}

// AVolume's bytes with AEdit done to them.
class TEditedVolume final : public IVolumeSource {
public:
  TEditedVolume(IVolumeSourcePtr AVolume, const TVolumeEdit& AEdit) : FVolume(std::move(AVolume)), FEdit(AEdit) {}

  std::int64_t ReadAt(std::int64_t APos, void* ADest, std::int64_t ASize) override {
    if (APos < 0 || ASize < 0)
      return -1;
    const std::int64_t got = FVolume->ReadAt(APos, ADest, std::clamp<std::int64_t>(Size() - APos, 0, ASize));
    if (got <= 0)
      return got;
    for (const TBytePatch& patch : FEdit.Patches) {
      const std::int64_t from = std::max(APos, patch.At);
      const std::int64_t to = std::min(APos + got, patch.At + static_cast<std::int64_t>(patch.Bytes.size()));
      if (from < to)
        std::memcpy(static_cast<std::uint8_t*>(ADest) + (from - APos), patch.Bytes.data() + (from - patch.At),
                    static_cast<std::size_t>(to - from));
    }
    return got;
  }
  std::int64_t Size() override { return FEdit.CutAt > 0 ? FEdit.CutAt : FVolume->Size(); }
  std::vector<TSourcePiece> Pieces() const override { return FVolume->Pieces(); }

private:
  IVolumeSourcePtr FVolume;
  TVolumeEdit FEdit;
};

} // namespace testsupport
