#pragma once

#include <cstdint>

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;

// What a preview shows of a file's first bytes: a picture when the image
// readers know its format, text when the bytes read as text in some
// encoding, a hex dump otherwise.
enum TPreviewKind { pvkImage, pvkText, pvkHex };

struct TPreviewContent {
  TPreviewKind Kind = pvkHex;
  QImage Image;
  QString Text;
  // What the bytes were read as: the image format, the text encoding, or
  // "binary".
  QString Format;
};

// At most this many bytes are read for a preview, so that a slow or failing
// drive is not read for long, and at most the first HexDumpBytes of them are
// dumped.
constexpr std::int64_t PreviewReadLimit = 4 * 1024 * 1024;
constexpr qsizetype HexDumpBytes = 64 * 1024;

TPreviewContent MakePreview(const QByteArray& ABytes);

// Offset, sixteen bytes in hex and the same bytes as printable ASCII, per line.
QString HexDump(const QByteArray& ABytes);

// What the preview says above a file's bytes, each empty where it has
// nothing to say: where a file from the Recycle Bin was and when it went
// there, what holds the file's clusters now, and what a content check found.
struct TPreviewNotes {
  QString FromRecycleBin;
  QString ClaimedBy;
  QString ContentCheck;
};

// The preview window of the file selection page: one file at a time, above
// it its notes, and a warning when the file is estimated overwritten.
class TPreviewDialog : public QDialog {
public:
  explicit TPreviewDialog(QWidget* AParent);

  // ADataSize is the file's whole size, AOverwritePercent its estimate.
  void ShowFile(const QString& AName, std::int64_t ADataSize, double AOverwritePercent, const QByteArray& ABytes,
                const TPreviewNotes& ANotes);

private:
  QLabel* lblRecycleBin = nullptr;
  QLabel* lblWarning = nullptr;
  QLabel* lblClaimedBy = nullptr;
  QLabel* lblContentCheck = nullptr;
  QLabel* lblFormat = nullptr;
  QStackedWidget* FPages = nullptr;
  QPlainTextEdit* txtPreview = nullptr;
  QScrollArea* FImageArea = nullptr;
  QLabel* imgPreview = nullptr;
};
