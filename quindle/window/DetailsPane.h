#pragma once
// The pane beside the table that explains the current row: its findings, the tags a user knows the song by with
// the cover, and the spectrum. Tags and spectrum are read off the window's thread (a slow drive must not hold the
// window up); running down the list keeps at most one reader of each at work.

#include <QObject>

#include <filesystem>

#include "window/BackgroundWork.h"
#include "window/ScanJob.h"

class QBoxLayout;
class QLabel;
class QPlainTextEdit;

namespace quindle {
struct TagFields;
}

namespace quindle::window {

class SpectrogramView;

class DetailsPane : public QObject {
    Q_OBJECT
public:
    // Fills `text` and `cover`, and puts the spectrum into `layout` beside them.
    DetailsPane(QPlainTextEdit* text, QLabel* cover, QBoxLayout* layout, QObject* parent = nullptr);

    // Explains `result`, a file of `folder`.
    void show(const ScanResult& result, const std::filesystem::path& folder);
    // No row is current.
    void clear();
    // A new scan: the files may have changed, so nothing read before is kept.
    void reset();
    // The window closes: work under way is dropped.
    void abandon();

    [[nodiscard]] SpectrogramView& spectrum() { return *m_spectrum; }

private:
    void showTags(const TagFields& fields, const QString& details);

    QPlainTextEdit* m_text;
    QLabel* m_cover;
    SpectrogramView* m_spectrum;
    BackgroundWork m_tags{this};
};

}  // namespace quindle::window
