#pragma once

#include "platform/Platform.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class frmAbout;
}

namespace harbrook {

// The About window: the product's name, version, picture and description, and a link to its web
// site that opens in the default browser. It holds no state; every "About" builds it afresh.
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(Platform& platform, QWidget* owner = nullptr);
    ~frmAbout() override;

    [[nodiscard]] Ui::frmAbout& form() { return *m_ui; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLook();

    Platform& m_platform;
    std::unique_ptr<Ui::frmAbout> m_ui;
};

// The product web site that the About window shows and opens.
[[nodiscard]] QString productWebSite();

// Help > About: shows a fresh About window modally over `owner` and returns when it is closed.
// `closeAtExit` receives the window before it is shown, so the closing sequence can close it.
void mnuABOUT_Click(Platform& platform, QWidget* owner, const std::function<void(QWidget*)>& closeAtExit);

}  // namespace harbrook
