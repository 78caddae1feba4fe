#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace harbrook::test {

// Drives a real modal dialog from a test: `act` runs on the dialog as soon as it is the active
// modal widget. Whatever happens, a dialog still open after `timeoutMs` is rejected, so a test
// that never closes one fails instead of hanging the suite.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(QWidget* dialog)> act, int timeoutMs = 5000);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    [[nodiscard]] bool acted() const { return m_acted; }
    [[nodiscard]] bool timedOut() const { return m_timedOut; }

private:
    void poll();

    std::function<void(QWidget*)> m_act;
    int m_remainingMs;
    bool m_acted = false;
    bool m_timedOut = false;
    std::shared_ptr<bool> m_token;
};

}  // namespace harbrook::test
