// Previous versions found in the shadow copies of a volume made by Windows
// (the shared test data's vsstest.qcow2; its README gives what each
// snapshot holds): listed where the volume no longer holds them as they
// were, restored from their snapshot byte for byte.

#include "EngineHarness.h"

#include "tests/support/Sha256.h"
#include "tests/support/uShadowCopyVolume.h"
#include "tests/support/uTestFiles.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace enginetest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr char kFirstBranch[] = "Previous version of 2013-12-03 06:35:09";
// syslog, only in the first snapshot: on the volume now its record holds syslog.gz.
constexpr std::int64_t kSyslogRecord = 35;
constexpr char kSyslogSha256[] = "0420b023f8dc1b71ff25191ce4ce88d10028f99f99f7c21532611f4c273aeae9";
// syslog.gz, record 35 in the second snapshot and on the volume now.
constexpr char kSyslogGzSha256[] = "841c1522cad7c594eb63c6544f9ea22a08dc56351f17b6fe14149dfd4b4fb64c";
// 2013-12-03 06:35:09 UTC, to the second.
constexpr std::int64_t kFirstSnapshotSecond = 1386052509;
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

std::string FileSha256(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return testsupport::Sha256Hex(bytes.str());
}

using ShadowCopyTest = testsupport::TShadowCopyVolumeTest<EngineTest>;

TEST_F(ShadowCopyTest, ListsOnlyTheFileTheVolumeNoLongerHoldsUnderItsSnapshotsBranch) {
  Scan(Volume);
  // syslog.gz and another_file are on the volume now as the second snapshot
  // has them: neither snapshot's branch lists them.
  EXPECT_THAT(TreeLines(), ElementsAre(std::string(kFirstBranch) + "/", std::string(kFirstBranch) + "/syslog"));
  const PTreeItemInfo syslog = NodeOfRecord(kSyslogRecord);
  ASSERT_NE(syslog, nullptr);
  const TItemInfo& item = *syslog->Data;
  EXPECT_EQ(item.Store, 1);
  EXPECT_TRUE(item.IsDeleted);
  EXPECT_EQ(item.DataSize, 1247);
  EXPECT_EQ(item.OverwritePercent, 0);
  EXPECT_EQ(Context.SnapshotTime(item) / kTicksPerSecond - kSecondsFrom1601To1970, kFirstSnapshotSecond);
  EXPECT_EQ(Context.SnapshotTime(*syslog->Parent->Data), Context.SnapshotTime(item));
  EXPECT_EQ(Progress->Details().back(), "Scanning completed.");
}

TEST_F(ShadowCopyTest, ASnapshotsFileIsRestoredAndPreviewedFromItsSnapshot) {
  const std::string imageHash = FileSha256(Volume);
  Scan(Volume);
  const PTreeItemInfo syslog = NodeOfRecord(kSyslogRecord);
  ASSERT_NE(syslog, nullptr);
  const std::string start = Context.ReadFileStart(syslog, 16);
  Tick(syslog);
  testfiles::TTempFolder target;
  Context.SetTargetDir(FromNativePath(target.Path().string()));
  Context.ProcessRecover();
  const std::filesystem::path restored = target.Path() / "syslog";
  ASSERT_TRUE(std::filesystem::is_regular_file(restored));
  EXPECT_EQ(FileSha256(restored), kSyslogSha256);
  std::ifstream in(restored, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  EXPECT_EQ(start, head);
  EXPECT_EQ(Progress->Details().back(), "Recovering completed.");
  EXPECT_EQ(FileSha256(Volume), imageHash);
}

TEST_F(ShadowCopyTest, WithoutPreviousVersionsNothingOfTheSnapshotsIsReadOrListed) {
  Context.SetIncludeSnapshots(false);
  Scan(Volume);
  EXPECT_THAT(TreeLines(), IsEmpty());
  for (const TProgressLine& line : Progress->Lines)
    EXPECT_THAT(line.Text, testing::Not(HasSubstr("Previous version")));
}

class DamagedStoreScan : public ShadowCopyTest, public testing::WithParamInterface<testsupport::TVolumeEdit> {};

TEST_P(DamagedStoreScan, SkipsTheStoreWithAWarningAndScansTheRest) {
  UseSource(
      std::make_shared<testsupport::TEditedVolume>(TSourceResolver().Open({Volume})->Source(), GetParam()));
  Context.ProcessScan();
  // The first store held the only previous version; the second is still read.
  EXPECT_THAT(TreeLines(), IsEmpty());
  EXPECT_THAT(Progress->Details(), testing::Contains(HasSubstr("Shadow copy store 1 is damaged and is skipped: ")));
  EXPECT_THAT(Progress->Lines, testing::Contains(TProgressLine{TProgressLine::plStart,
                                                               "Scanning Previous version of 2013-12-03 06:37:48..."}));
  EXPECT_EQ(Progress->Details().back(), "Scanning completed.");
}

INSTANTIATE_TEST_SUITE_P(, DamagedStoreScan, testing::ValuesIn(testsupport::ShadowStoreDamages()),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

using testsupport::TBytePatch;
using testsupport::TVolumeEdit;

// Edits that free syslog's record in the first snapshot: the file was
// deleted inside it, and the volume now still holds its cluster's bytes.
TBytePatch FreeSyslogInFirstSnapshot() {
  return {testsupport::kFirstSnapshotSyslogRecord + testsupport::kRecordFlagsField, {0x00, 0x00}};
}
TBytePatch SyslogClusterInFirstSnapshotsBitmap(std::uint8_t AByte) {
  return {testsupport::kFirstSnapshotBitmap + testsupport::kSyslogClusterBitmapByte, {AByte}};
}
TBytePatch SyslogClusterInBitmapNow(std::uint8_t AByte) {
  return {testsupport::kBitmapNow + testsupport::kSyslogClusterBitmapByte, {AByte}};
}

struct TDeletedInSnapshotCase {
  TVolumeEdit Edit;
  double OverwritePercent;
};

void PrintTo(const TDeletedInSnapshotCase& ACase, std::ostream* AOut) { *AOut << ACase.Edit.Name; }

class EditedShadowCopyTest : public ShadowCopyTest {
protected:
  // Scans the volume with AEdit done to it; "syslog" has no dot, so the
  // mask is "*".
  void ScanEdited(const TVolumeEdit& AEdit) {
    UseSource(std::make_shared<testsupport::TEditedVolume>(TSourceResolver().Open({Volume})->Source(), AEdit));
    Context.SetMask(u"*");
    Context.ProcessScan();
  }
};

class DeletedInSnapshot : public EditedShadowCopyTest, public testing::WithParamInterface<TDeletedInSnapshotCase> {};

TEST_P(DeletedInSnapshot, IsListedInItsSnapshotEstimatedByItsClaimsAndRestoredFromIt) {
  ScanEdited(GetParam().Edit);
  EXPECT_THAT(TreeLines(), ElementsAre(std::string(kFirstBranch) + "/", std::string(kFirstBranch) + "/syslog"));
  const PTreeItemInfo syslog = NodeOfRecord(kSyslogRecord);
  ASSERT_NE(syslog, nullptr);
  EXPECT_EQ(syslog->Data->Store, 1);
  EXPECT_TRUE(syslog->Data->IsDeleted);
  EXPECT_EQ(syslog->Data->DataSize, 1247);
  EXPECT_EQ(syslog->Data->OverwritePercent, GetParam().OverwritePercent);
  // Whatever the estimate says, the cluster's bytes are still syslog's.
  Tick(syslog);
  testfiles::TTempFolder target;
  Context.SetTargetDir(FromNativePath(target.Path().string()));
  Context.ProcessRecover();
  EXPECT_EQ(FileSha256(target.Path() / "syslog"), kSyslogSha256);
}

// Syslog's cluster 36 is kept by neither store: the first snapshot reads
// it from the volume as it is now.
INSTANTIATE_TEST_SUITE_P(
    , DeletedInSnapshot,
    testing::Values(
        // Its own bitmap still counts the cluster in use: taken inside it.
        TDeletedInSnapshotCase{{"TheSnapshotsBitmapHoldsItsCluster", 0, {FreeSyslogInFirstSnapshot()}}, 100},
        TDeletedInSnapshotCase{{"ItsClusterIsFreeThenAndNow",
                                0,
                                {FreeSyslogInFirstSnapshot(),
                                 SyslogClusterInFirstSnapshotsBitmap(testsupport::kSyslogClusterFree)}},
                               0},
        // Free in the snapshot, but the volume has taken it since.
        TDeletedInSnapshotCase{{"TheVolumeHoldsItsClusterNow",
                                0,
                                {FreeSyslogInFirstSnapshot(),
                                 SyslogClusterInFirstSnapshotsBitmap(testsupport::kSyslogClusterFree),
                                 SyslogClusterInBitmapNow(testsupport::kSyslogClusterInUse)}},
                               100}),
    [](const auto& AInfo) { return std::string(AInfo.param.Edit.Name); });

TEST_F(EditedShadowCopyTest, TwoStoresWithTheSameFileAtDifferentVersionsListEachOnceNewestFirst) {
  // Record 35 with its sequence number as the volume has it now in the
  // first snapshot too, and modified again on the volume since the second:
  // three versions of one file, two of them only in the snapshots.
  const TVolumeEdit edit{"", 0,
                         {{testsupport::kFirstSnapshotSyslogRecord + testsupport::kSequenceNumberField, {0x02, 0x00}},
                          {testsupport::kSyslogRecordNow + testsupport::kSyslogModifiedField, {0xF5}}}};
  ScanEdited(edit);
  constexpr char kSecondBranch[] = "Previous version of 2013-12-03 06:37:48";
  EXPECT_THAT(TreeLines(),
              ElementsAre(std::string(kSecondBranch) + "/", std::string(kSecondBranch) + "/syslog.gz",
                          std::string(kFirstBranch) + "/", std::string(kFirstBranch) + "/syslog"));
  std::vector<PItemInfo> versions;
  Walk([&](PTreeItemInfo ANode, int) {
    if (ANode->Data->MFTNumber.Address() == kSyslogRecord) {
      versions.push_back(ANode->Data);
      Tick(ANode);
    }
  });
  ASSERT_EQ(versions.size(), 2u);
  for (const PItemInfo version : versions) {
    EXPECT_EQ(version->SequenceNumber, 2);
    // The file is in use now: an older version is no deleted file.
    EXPECT_FALSE(version->IsDeleted);
    EXPECT_EQ(version->OverwritePercent, 0);
  }
  EXPECT_EQ(versions[0]->Store, 2);
  EXPECT_EQ(versions[1]->Store, 1);
  testfiles::TTempFolder target;
  Context.SetTargetDir(FromNativePath(target.Path().string()));
  Context.ProcessRecover();
  EXPECT_EQ(FileSha256(target.Path() / "syslog.gz"), kSyslogGzSha256);
  EXPECT_EQ(FileSha256(target.Path() / "syslog"), kSyslogSha256);
}

TEST_F(EditedShadowCopyTest, AVersionDeletedInsideASnapshotAndOnTheVolumeIsListedOnceFromTheVolume) {
  // syslog.gz deleted on the volume and, as it is now, inside the second
  // snapshot already.
  ScanEdited({"",
              0,
              {{testsupport::kSyslogRecordNow + testsupport::kRecordFlagsField, {0x00, 0x00}},
               {testsupport::kSecondSnapshotSyslogRecord + testsupport::kRecordFlagsField, {0x00, 0x00}}}});
  EXPECT_THAT(TreeLines(), ElementsAre("K:/", "K:/syslog.gz", std::string(kFirstBranch) + "/",
                                       std::string(kFirstBranch) + "/syslog"));
}

TEST(ShadowCopyState, IncludingPreviousVersionsIsKeptInTheHistory) {
  for (const bool include : {false, true}) {
    TNTFSRecoveryContext stored(std::make_shared<TScriptedPrompt>());
    stored.SetIncludeSnapshots(include);
    CSimpleIniA ini;
    stored.StoreState(ini);
    TNTFSRecoveryContext restored(std::make_shared<TScriptedPrompt>());
    restored.SetIncludeSnapshots(!include);
    restored.RestoreState(ini);
    EXPECT_EQ(restored.GetIncludeSnapshots(), include);
  }
  TNTFSRecoveryContext fresh(std::make_shared<TScriptedPrompt>());
  fresh.RestoreState(CSimpleIniA());
  EXPECT_TRUE(fresh.GetIncludeSnapshots());
}

} // namespace
