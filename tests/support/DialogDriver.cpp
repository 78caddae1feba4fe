/*
 * Drives a modal dialog by polling every 20 ms on Qt single-shot timers: each poll hands the
 * active modal widget to the callback once, then reschedules itself while the callback has not run
 * or a modal is still open. Each timer lambda holds only a weak_ptr to m_token, so a poll still
 * queued after the driver is destroyed does nothing.
 */
#include "support/DialogDriver.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace harbrook::test {

constexpr int kPollMs = 20;

DialogDriver::DialogDriver(std::function<void(QWidget*)> act, int timeoutMs)
    : m_act(std::move(act)), m_remainingMs(timeoutMs), m_token(std::make_shared<bool>(true))
{
    QTimer::singleShot(kPollMs, [this, token = std::weak_ptr<bool>(m_token)] {
        if (token.lock()) poll();
    });
}

DialogDriver::~DialogDriver() = default;

void DialogDriver::poll()
{
    QWidget* const modal = QApplication::activeModalWidget();
    if (modal != nullptr && !m_acted) {
        m_acted = true;
        m_act(modal);
    }
    // With the default 5000 ms, the budget lasts 250 polls, so forced rejection starts about 5 s
    // after construction.
    m_remainingMs -= kPollMs;
    if (m_remainingMs <= 0) {
        // The safety net: whatever is still modal is rejected so the event loop can return.
        while (QWidget* left = QApplication::activeModalWidget()) {
            m_timedOut = true;
            if (auto* dialog = qobject_cast<QDialog*>(left))
                dialog->reject();
            else
                left->close();
            QApplication::processEvents();
            // A widget that stays modal after reject or close would otherwise make this loop spin
            // forever.
            if (QApplication::activeModalWidget() == left) break;
        }
        return;
    }
    if (!m_acted || QApplication::activeModalWidget() != nullptr) {
        QTimer::singleShot(kPollMs, [this, token = std::weak_ptr<bool>(m_token)] {
            if (token.lock()) poll();
        });
    }
}

}  // namespace harbrook::test
