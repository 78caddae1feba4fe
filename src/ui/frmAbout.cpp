#include "ui/frmAbout.h"

#include "ui/AppIcon.h"
#include "ui/Pictures.h"
#include "ui_frmAbout.h"

#include <QMouseEvent>
#include <QPixmap>

namespace harbrook {

QString productWebSite()
{
    return QStringLiteral("https://harbrook.example.org/");
}

frmAbout::frmAbout(Platform& platform, QWidget* owner)
    : QDialog(owner), m_platform(platform), m_ui(std::make_unique<Ui::frmAbout>())
{
    m_ui->setupUi(this);
    // A fixed window with a close box only: no minimise or maximise button, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(454, 335);
    setWindowIcon(appIcon());
    // Set before applyLook() sizes the labels to their text.
    m_ui->Label4->setText(QStringLiteral("Harbrook " PROJECT_VERSION));
    m_ui->Label2->setText(QStringLiteral("Version " PROJECT_VERSION));
    applyLook();

    m_ui->Label3->setText(productWebSite());
    m_ui->Label3->adjustSize();
    m_ui->Label3->installEventFilter(this);
    connect(m_ui->Command1, &QPushButton::clicked, this, &QDialog::accept);
}

frmAbout::~frmAbout() = default;

void frmAbout::applyLook()
{
    QFont tahoma = font();
    tahoma.setPointSizeF(8.25);
    setFont(tahoma);
    QFont heading = tahoma;
    heading.setPointSizeF(9.75);
    heading.setBold(true);
    m_ui->Label4->setFont(heading);
    m_ui->lblTitle->setFont(heading);

    QPalette white = m_ui->Frame1->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_ui->Frame1->setPalette(white);
    m_ui->Image1->setPixmap(QPixmap::fromImage(drawProductPicture()));

    // An etched separator: a line in the colour of greyed text over a white one.
    QPalette grey = m_ui->Line1->palette();
    grey.setColor(QPalette::Window, palette().color(QPalette::Disabled, QPalette::WindowText));
    m_ui->Line1->setPalette(grey);
    m_ui->Line2->setPalette(white);

    QFont link = tahoma;
    link.setUnderline(true);
    m_ui->Label3->setFont(link);
    QPalette blue = m_ui->Label3->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    m_ui->Label3->setPalette(blue);
    m_ui->Label3->setCursor(QCursor(QPixmap::fromImage(drawLinkPointer()), kLinkPointerHotX, kLinkPointerHotY));

    for (QLabel* const label : {m_ui->Label4, m_ui->lblTitle, m_ui->Label2}) label->adjustSize();
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->Label3 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Whether a browser opens is the desktop's affair; the window stays open either way.
        m_platform.openUrl(productWebSite());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void mnuABOUT_Click(Platform& platform, QWidget* owner, const std::function<void(QWidget*)>& closeAtExit)
{
    // Deleted when closed, whether by "Close", its close box or the closing sequence; exec()
    // copes with a window deleted while it runs.
    auto* const about = new frmAbout(platform, owner);
    about->setAttribute(Qt::WA_DeleteOnClose);
    if (closeAtExit) closeAtExit(about);
    about->exec();
}

}  // namespace harbrook
