#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QKeyEvent;

namespace harbrook {

class ExtentListView;

// The keys and the double-click a file manager's list answers, for the file list: Enter, and a
// double-click on a row (not on its check box), open the file under the cursor; F2 renames it;
// Delete deletes it; Shift+F10 and the Menu key open the context menu at the cursor row. Space
// ticks the cursor row, except while the user types a name to jump to it: then it belongs to the
// name.
class FileListKeys : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> rename;
        std::function<void()> remove;
        std::function<void()> contextMenu;
    };

    FileListKeys(ExtentListView& list, Actions actions);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyPressed(QKeyEvent& key);
    [[nodiscard]] bool typingAName() const;

    ExtentListView& m_list;
    // Kept from the start: while the list is being destroyed its viewport still sends events here, and the list
    // can no longer be asked for it then.
    const QObject* m_viewport;
    Actions m_actions;
    QElapsedTimer m_lastTypedKey;  // when the last key of a name typed to jump to a row came
};

}  // namespace harbrook
