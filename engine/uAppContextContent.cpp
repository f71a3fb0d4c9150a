// Whether the ticked files will open once restored: each is read through
// the data stream a restore copies from and checked by its kind.

#include "engine/uAppContext.h"

#include "ntfs/uNTFSAttribute.h"
#include "progress/uProgressEx.h"

void TNTFSRecoveryContext::CheckTickedContent() {
  std::int64_t dataSize = 0;
  const IExListPtr ticked = GetCheckedList(dataSize);
  TNTFSVolumeRef volume(OpenSourceVolume());
  TProgressExLevel level("Checking...", dataSize, "bytes");
  std::int64_t done = 0;
  for (auto [bookmark, node] : ListItems<PTreeItemInfo>(*ticked)) {
    if (!IsFileNode(node))
      continue;
    const PItemInfo item = node->Data;
    try {
      TNTFSNodeRef record(VolumeOf(*item, volume.Get()), item->MFTNumber);
      TAttributeSearch search(record.Get());
      const IStreamExPtr stream = search.FindFirst(AttributeType::Data, 0)
                                      ? NTFSAttribute::GetDataStream(search.Rec(), TakenRunsOf(item))
                                      : StreamEx::Null();
      const TContentVerdict verdict = CheckContent(
          *stream, item->Name, [done](std::int64_t ARead) { return ProgressEx::DoProgress(done + ARead); });
      // A canceled check said nothing about the file.
      if (ProgressEx::IsCanceled())
        break;
      item->Content = verdict;
    } catch (const std::exception& error) {
      item->Content = TContentVerdict{TContentState::NotChecked, error.what()};
    }
    done += item->DataSize;
    if (!ProgressEx::DoProgress(done))
      break;
  }
}
