#include "ui/FileListKeys.h"

#include "ui/ExtentListView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace harbrook {

FileListKeys::FileListKeys(ExtentListView& list, Actions actions)
    : QObject(&list), m_list(list), m_viewport(list.viewport()), m_actions(std::move(actions))
{
    m_list.installEventFilter(this);
    m_list.viewport()->installEventFilter(this);
}

bool FileListKeys::typingAName() const
{
    // The list gathers typed keys into one name as long as they follow each other this closely.
    return m_lastTypedKey.isValid() && m_lastTypedKey.elapsed() < QApplication::keyboardInputInterval();
}

bool FileListKeys::keyPressed(QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const auto run = [](const std::function<void()>& action) {
        if (action) action();
        return true;
    };
    if (modifiers == Qt::NoModifier) {
        switch (key.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return run(m_actions.open);
            case Qt::Key_F2:
                return run(m_actions.rename);
            case Qt::Key_Delete:
                return run(m_actions.remove);
            case Qt::Key_Menu:
                return run(m_actions.contextMenu);
            case Qt::Key_Space:
                if (!typingAName()) break;
                // Part of the name: the list jumps on, and no row is ticked.
                m_list.keyboardSearch(key.text());
                m_lastTypedKey.start();
                return true;
            default:
                break;
        }
    }
    if (modifiers == Qt::ShiftModifier && key.key() == Qt::Key_F10) return run(m_actions.contextMenu);

    const QString text = key.text();
    const bool typesText = (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier && !text.isEmpty() &&
                           text.at(0).isPrint() && key.key() != Qt::Key_Space;
    if (typesText) {
        m_lastTypedKey.start();
    } else if (key.key() != Qt::Key_Space) {
        m_lastTypedKey.invalidate();  // a move or any other key ends the name
    }
    return false;
}

bool FileListKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_list && event->type() == QEvent::KeyPress) {
        if (keyPressed(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return false;
    }
    // The list would let a Menu key that it ignores come back as a context-menu event.
    if (watched == &m_list && event->type() == QEvent::ContextMenu) return true;
    if (event->type() == QEvent::MouseButtonDblClick && watched == m_viewport) {
        const auto* const mouse = static_cast<QMouseEvent*>(event);
        const QPoint position = mouse->position().toPoint();
        const QModelIndex row = m_list.indexAt(position);
        // A double-click on a check box is two clicks on it, as the list takes them.
        if (mouse->button() != Qt::LeftButton || !row.isValid() || m_list.isOnCheckBox(row, position)) return false;
        m_list.setCurrentIndex(row);
        if (m_actions.open) m_actions.open();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace harbrook
