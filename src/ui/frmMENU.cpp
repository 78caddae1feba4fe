/*
 * Builds the window's widgets from its generated form at construction.
 */
#include "ui/frmMENU.h"

#include "ui_frmMENU.h"

namespace harbrook {

frmMENU::frmMENU(QWidget* parent) : QMainWindow(parent), m_ui(std::make_unique<Ui::frmMENU>())
{
    m_ui->setupUi(this);
}

frmMENU::~frmMENU() = default;

}  // namespace harbrook
