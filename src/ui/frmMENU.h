#pragma once

#include <QMainWindow>

#include <memory>

namespace Ui {
class frmMENU;
}

namespace harbrook {

// The hidden window that carries the file list's context menu `mnuFILES`. It is made at the first
// right click, never shown, and closed with the program.
class frmMENU : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMENU(QWidget* parent = nullptr);
    ~frmMENU() override;

    [[nodiscard]] Ui::frmMENU& form() { return *m_ui; }

private:
    std::unique_ptr<Ui::frmMENU> m_ui;
};

}  // namespace harbrook
