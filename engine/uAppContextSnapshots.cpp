#include "engine/uAppContext.h"

#include "engine/uClusterBitmap.h"
#include "engine/uScannedName.h"
#include "foundation/uUnicode.h"
#include "ntfs/uMFTReader.h"
#include "ntfs/uNTFSUtils.h"
#include "progress/uProgressEx.h"

#include <array>
#include <ctime>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

constexpr std::int32_t kPointerSize = sizeof(void*);
// Records below this hold the volume's own metafiles, or are kept for them.
constexpr std::int64_t kFirstUserRecord = 24;
// The folder of the metafiles added since: the change journal, quotas,
// object and reparse point ids.
constexpr std::int64_t kExtendRecord = 11;
// Where Windows keeps the stores themselves and its restore points: they
// change with every snapshot and are nothing a user lost.
constexpr char16_t kSystemVolumeInformation[] = u"System Volume Information";
constexpr char16_t kBranchPrefix[] = u"Previous version of ";

// What a base record with a name says about its file or folder, in use or
// deleted.
struct TRecordVersion {
  std::int64_t Record = 0;
  std::uint16_t Sequence = 0;
  bool IsDirectory = false;
  bool InUse = false;
  TScannedName Name;
  std::int64_t DataSize = 0;
  std::int64_t Modified = 0;
  std::int64_t Created = 0;
  std::uint32_t Attributes = 0;
  // When the record last wrote, which dates its claims on clusters.
  std::int64_t LastWrite = 0;
};

// The base record ARecord, which ASearch walks, when it is named; the root
// folder (its own parent) left out.
std::optional<TRecordVersion> VersionOf(std::int64_t ANumber, TByteView ARecord, TAttributeSearch& ASearch) {
  const PMFTRecord header(ARecord);
  std::optional<TScannedName> name = FileNameOf(ARecord, ASearch);
  if (!name || name->DirREF.Address() == ANumber)
    return std::nullopt;
  const std::optional<PMFTStandardInformation> times = StandardInformationOf(ASearch);
  TRecordVersion version;
  version.Record = ANumber;
  version.Sequence = header.SequenceNumber();
  version.IsDirectory = (header.Flags() & MFT_RECORD_IS_DIRECTORY) != 0;
  version.InUse = (header.Flags() & MFT_RECORD_IN_USE) != 0;
  version.LastWrite = LastWriteOf(times, name);
  version.Name = std::move(*name);
  version.Modified = version.Name.ChangeTime;
  version.Created = version.Name.CreationTime;
  version.Attributes = version.Name.FileAttributes;
  if (times) {
    version.Modified = times->ModificationTime();
    version.Created = times->CreationTime();
    version.Attributes = times->FileAttributes();
  }
  if (!version.IsDirectory && ASearch.FindFirst(AttributeType::Data, 0))
    version.DataSize = NTFSAttribute::GetAttributeDataSize(ASearch.Rec().AttributeRecord);
  return version;
}

// Hands every base record of AVolume, with its number and an attribute
// search over it, to AVisit, under a progress level ATitle; stops early at
// a cancel.
template <class TVisit>
void ForEachBaseRecord(PNTFSVolume AVolume, const std::string& ATitle, TVisit AVisit) {
  TProgressExLevel level(ATitle, AVolume->MFTRecordCount, "records");
  TMFTRecordReader reader(AVolume, AVolume->MFTRecordCount);
  bool goOn = true;
  while (const TMFTRecordBlock* block = goOn ? reader.Next(ProgressEx::KeepAlive) : nullptr) {
    for (std::int64_t i = 0; goOn && i < block->Count(); ++i) {
      const std::int64_t number = block->FirstRecord() + i;
      const TByteView record = block->Record(i);
      const PMFTRecord header(record);
      if (header.IsFileRecord() && header.BaseMFTRecord().Value == 0) {
        TAttributeSearch search(AVolume, MFT_REF::Build(number), record);
        AVisit(number, record, search);
      }
      goOn = ProgressEx::DoProgress(number);
    }
  }
}

// The clusters of the volume whose bytes as they were the stores AHeld of
// a snapshot keep, in order.
std::vector<TClusterRange> HeldClusters(const std::vector<TByteRange>& AHeld, std::int64_t AClusterSize) {
  std::vector<TClusterRange> clusters;
  if (AClusterSize <= 0)
    return clusters;
  // Only a cluster held whole is held.
  for (const TByteRange& range : AHeld) {
    const std::int64_t first = (range.Offset + AClusterSize - 1) / AClusterSize;
    const std::int64_t end = (range.Offset + range.Length) / AClusterSize;
    if (first < end)
      clusters.emplace_back(first, end - 1);
  }
  MergeRanges(clusters);
  return clusters;
}

// "Previous version of 2013-12-03 07:35:09", in local time as the user
// knows the moment.
std::u16string BranchName(std::int64_t ACreationTime) {
  const std::time_t seconds = ACreationTime / FileTimeTicksPerSecond - SecondsFrom1601To1970;
  std::tm local{};
  std::array<char, 32> when{};
  if (localtime_r(&seconds, &local) == nullptr ||
      std::strftime(when.data(), when.size(), "%Y-%m-%d %H:%M:%S", &local) == 0)
    return kBranchPrefix + FromNativePath(std::to_string(seconds));
  return kBranchPrefix + FromNativePath(when.data());
}

// The folders of a snapshot that hold nothing a user lost, found by
// walking up each folder's parents.
class TSystemFolders {
public:
  explicit TSystemFolders(const std::unordered_map<std::int64_t, TRecordVersion>& AFolders, std::int64_t ARoot)
      : FFolders(AFolders), FRoot(ARoot) {}

  bool Holds(std::int64_t AFolder) {
    std::vector<std::int64_t> path;
    std::unordered_set<std::int64_t> onPath;
    bool system = false;
    // A crafted volume may chain folders in a circle: no folder is met twice.
    for (std::int64_t folder = AFolder; folder != FRoot;) {
      if (const auto known = FKnown.find(folder); known != FKnown.end()) {
        system = known->second;
        break;
      }
      const auto record = FFolders.find(folder);
      if (folder == kExtendRecord || record == FFolders.end() || !onPath.insert(folder).second) {
        system = folder == kExtendRecord;
        break;
      }
      path.push_back(folder);
      if (record->second.Name.DirREF.Address() == FRoot && record->second.Name.Name == kSystemVolumeInformation) {
        system = true;
        break;
      }
      folder = record->second.Name.DirREF.Address();
    }
    for (const std::int64_t folder : path)
      FKnown[folder] = system;
    return system;
  }

private:
  const std::unordered_map<std::int64_t, TRecordVersion>& FFolders;
  std::int64_t FRoot;
  std::unordered_map<std::int64_t, bool> FKnown;
};

} // namespace

// What tells whether a cluster of a file deleted inside a snapshot has been
// taken since: the snapshot's own claims and bitmap, and, for a cluster the
// stores keep no copy of, what the volume now claims.
struct TNTFSRecoveryContext::TSnapshotClaims {
  const TDriveMap& Claims;
  TClusterBitmap InUse;
  std::vector<TClusterRange> Held;
  const TClusterBitmap& InUseNow;
};

// A file's version: its record, the record's sequence number, its size and
// when its data was last written.
struct TNTFSRecoveryContext::TVersionSet {
  using TVersion = std::tuple<std::int64_t, std::uint16_t, std::int64_t, std::int64_t>;
  // The versions the volume holds now or a newer snapshot listed already.
  std::set<TVersion> Known;
  // The files in use now, by record and sequence number.
  std::set<std::pair<std::int64_t, std::uint16_t>> InUseNow;

  static TVersion Of(const TRecordVersion& AVersion) {
    return {AVersion.Record, AVersion.Sequence, AVersion.DataSize, AVersion.Modified};
  }
};

void TNTFSRecoveryContext::ScanSnapshots(PNTFSVolume AVolume) {
  if (!FIncludeSnapshots)
    return;
  TShadowCopies copies = OpenShadowCopies(FSource->Source());
  for (const std::string& skipped : copies.Skipped)
    ProgressEx::Detail(pdsWarning, skipped);
  if (copies.Snapshots.empty())
    return;
  // The volume's deleted files are listed already, as they are now.
  TVersionSet versions;
  ForEachBaseRecord(AVolume, "Reading the current files...",
                    [&versions](std::int64_t ANumber, TByteView ARecord, TAttributeSearch& ASearch) {
                      if (ANumber < kFirstUserRecord)
                        return;
                      const std::optional<TRecordVersion> version = VersionOf(ANumber, ARecord, ASearch);
                      if (!version || version->IsDirectory)
                        return;
                      versions.Known.insert(TVersionSet::Of(*version));
                      if (version->InUse)
                        versions.InUseNow.emplace(version->Record, version->Sequence);
                    });
  const TClusterBitmap inUseNow(AVolume);
  for (auto copy = copies.Snapshots.rbegin(); copy != copies.Snapshots.rend() && !ProgressEx::IsCanceled(); ++copy) {
    try {
      ScanSnapshot(*copy, versions, inUseNow);
    } catch (const std::exception& error) {
      ProgressEx::Detail(pdsWarning, SkippedStoreLine(copy->Store, error.what()));
    }
  }
}

void TNTFSRecoveryContext::ScanSnapshot(const TShadowCopy& ACopy, TVersionSet& AVersions,
                                        const TClusterBitmap& AInUseNow) {
  const std::u16string branch = BranchName(ACopy.CreationTime);
  TSnapshotScan scan{ACopy, ExListBuilder::CreateList(kPointerSize), ExListBuilder::CreateList(kPointerSize),
                     std::make_unique<TNTFSVolumeRef>(OpenVolume(branch, ACopy.Source)), {}};
  const PNTFSVolume volume = scan.Volume->Get();
  const std::int64_t root = volume->RootDirRef.Address();
  std::unordered_map<std::int64_t, TRecordVersion> folders;
  std::vector<TRecordVersion> files;
  TDriveMap claims(volume->NumberOfClusters);
  const IMFTRunListPtr runs = MFTRunList::New();
  ForEachBaseRecord(volume, "Scanning " + ToNativePath(branch) + "...",
                    [&](std::int64_t ANumber, TByteView ARecord, TAttributeSearch& ASearch) {
                      std::optional<TRecordVersion> version = VersionOf(ANumber, ARecord, ASearch);
                      const bool inUse = (PMFTRecord(ARecord).Flags() & MFT_RECORD_IN_USE) != 0;
                      const std::int64_t date = inUse    ? ClaimHeldNow
                                                : version ? version->LastWrite
                                                          : LastWriteOf(StandardInformationOf(ASearch), std::nullopt);
                      // A deleted file's own claims are dated when it last
                      // wrote, which is no later than itself: they never
                      // count against it, whoever owns them.
                      ForEachClusterRun(ASearch, AttributeType::Any, runs,
                                        [&](std::int64_t AFirst, std::int64_t ALast) {
                                          claims.AddUsing(AFirst, ALast, nullptr, date, ANumber);
                                        });
                      if (!version || ANumber < kFirstUserRecord)
                        return;
                      if (version->IsDirectory)
                        folders.emplace(version->Record, std::move(*version));
                      else if (AVersions.Known.insert(TVersionSet::Of(*version)).second)
                        files.push_back(std::move(*version));
                    });
  const TSnapshotClaims snapshotClaims{claims, TClusterBitmap(volume),
                                       HeldClusters(ACopy.Held, volume->ClusterSize), AInUseNow};

  const auto add = [&](const TRecordVersion& AVersion, bool AIsDeleted) {
    const PItemInfo item = NewItem(scan.Items, MFT_REF::Build(AVersion.Record), AVersion.Name.DirREF,
                                   AVersion.Name.Name, AVersion.IsDirectory, AIsDeleted);
    item->SequenceNumber = AVersion.Sequence;
    item->DataSize = AVersion.DataSize;
    item->StoredSize = AVersion.DataSize;
    item->CreationTime = AVersion.Created;
    item->ChangeTime = AVersion.Modified;
    item->Attributes = AVersion.Attributes;
    item->Store = ACopy.Store;
    return item;
  };
  TSystemFolders system(folders, root);
  for (const TRecordVersion& file : files) {
    if (system.Holds(file.Name.DirREF.Address()))
      continue;
    if (file.InUse) {
      add(file, !AVersions.InUseNow.contains({file.Record, file.Sequence}));
      continue;
    }
    // Dated as the volume's own deleted files are, to weigh the claims of
    // the records written after it.
    const PItemInfo item = add(file, true);
    item->ChangeTime = file.LastWrite;
    scan.LostClusters[file.Record] = EstimateDeletedInSnapshot(volume, item, snapshotClaims);
  }
  for (const auto& [record, folder] : folders)
    add(folder, !folder.InUse);
  const PItemInfo top = NewItem(scan.RootItems, volume->RootDirRef, MFT_REF{}, branch, true, false);
  top->SequenceNumber = volume->RootDirRef.Number();
  top->Store = ACopy.Store;
  FSnapshots.push_back(std::move(scan));
}

PNTFSVolume TNTFSRecoveryContext::VolumeOf(const TItemInfo& AItem, PNTFSVolume ALive) const {
  for (const TSnapshotScan& snapshot : FSnapshots)
    if (snapshot.Copy.Store == AItem.Store)
      return snapshot.Volume->Get();
  return ALive;
}

std::int64_t TNTFSRecoveryContext::SnapshotTime(const TItemInfo& AItem) const {
  for (const TSnapshotScan& snapshot : FSnapshots)
    if (snapshot.Copy.Store == AItem.Store)
      return snapshot.Copy.CreationTime;
  return 0;
}

std::vector<TClusterRange> TNTFSRecoveryContext::EstimateDeletedInSnapshot(PNTFSVolume AVolume, PItemInfo AItem,
                                                                         const TSnapshotClaims& AClaims) {
  std::vector<TClusterRange> lost;
  TNTFSNodeRef node(AVolume, AItem->MFTNumber);
  TAttributeSearch search(node.Get());
  const IMFTRunListPtr runs = MFTRunList::New();
  const TAddLost lossNow = LossNow(AItem, AClaims.InUseNow);
  // Every data stream's: the named ones are estimated from them when restored.
  ForEachClusterRun(search, AttributeType::Data, runs, [&](std::int64_t AFirst, std::int64_t ALast) {
    AClaims.Claims.AddClaimedRanges(AFirst, ALast, AItem, AItem->ChangeTime, lost);
    AClaims.InUse.AddInUseRanges(AFirst, ALast, lost);
    // What the stores keep no copy of is read from the volume as it is
    // now: it is lost too where the volume has taken it since.
    std::vector<TClusterRange> kept, readNow;
    SplitByRanges(AClaims.Held, AFirst, ALast, kept, &readNow);
    for (const auto& [from, to] : readNow)
      lossNow(from, to, lost);
  });
  MergeRanges(lost);
  if (search.FindFirst(AttributeType::Data, 0))
    AItem->OverwritePercent = LostShareOfData(AVolume->ClusterSize, search.Rec(), LossAmong(lost));
  return lost;
}

const std::vector<TClusterRange>& TNTFSRecoveryContext::SnapshotLostClusters(const TItemInfo& AItem) const {
  static const std::vector<TClusterRange> none;
  for (const TSnapshotScan& snapshot : FSnapshots)
    if (snapshot.Copy.Store == AItem.Store) {
      const auto lost = snapshot.LostClusters.find(AItem.MFTNumber.Address());
      return lost == snapshot.LostClusters.end() ? none : lost->second;
    }
  return none;
}
