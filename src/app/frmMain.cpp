#include "app/frmMain.h"

#include "ui/AppIcon.h"
#include "ui/ExtentListView.h"
#include "ui/HorizontalExtent.h"
#include "ui_frmMain.h"

#include <QCloseEvent>
#include <QMenuBar>

namespace harbrook {

frmMain::frmMain(Platform& platform, QWidget* parent)
    : QMainWindow(parent),
      m_platform(platform),
      m_ui(std::make_unique<Ui::frmMain>()),
      m_startupExit(platform, m_model, [this](const std::filesystem::path& folder) { LoadFiles(folder); })
{
    m_ui->setupUi(this);
    setWindowIcon(appIcon());

    QFont tahoma = font();
    tahoma.setPointSizeF(8.25);
    setFont(tahoma);
    QFont boldTahoma = tahoma;
    boldTahoma.setBold(true);
    m_ui->cmdFake->setFont(boldTahoma);

    m_fileRows = new FileListModel(m_model.FileList, true, this);
    m_partialRows = new FileListModel(m_model.PartialList, false, this);
    m_ui->lbFILES->setModel(m_fileRows);
    m_ui->lbDAT->setModel(m_partialRows);
    m_ui->lbFILES->setSelectionMode(QAbstractItemView::SingleSelection);

    // A fixed window: it can be minimised, but neither maximised nor resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(m_ui->centralwidget->minimumSize() + QSize(0, menuBar()->sizeHint().height()));

    connectMenus();
}

frmMain::~frmMain() = default;

ExtentListView& frmMain::fileListView()
{
    return *m_ui->lbFILES;
}

void frmMain::connectMenus()
{
    connect(m_ui->mnuLOAD, &QAction::triggered, this, [this] { m_startupExit.loadNewFolder(); });
    connect(m_ui->mnuREFRESH, &QAction::triggered, this, [this] { m_startupExit.refresh(); });
    connect(m_ui->mnuEXIT, &QAction::triggered, this, &QWidget::close);
}

void frmMain::LoadFiles(const std::filesystem::path& folder)
{
    // Drawing is suspended while the lists are refilled, so the window is not redrawn per row.
    setUpdatesEnabled(false);
    m_fileRows->beginRefill();
    m_partialRows->beginRefill();
    m_model.LoadFiles(folder);
    m_fileRows->endRefill();
    m_partialRows->endRefill();

    QStringList names;
    names.reserve(static_cast<qsizetype>(m_model.FileList.size()));
    for (const FileEntry& entry : m_model.FileList) names.push_back(entry.Name);
    SetHorizontalExtent(*m_ui->lbFILES, names);

    m_ui->lbFILES->setCurrentIndex({});
    m_ui->lbDAT->setCurrentIndex({});
    setUpdatesEnabled(true);
}

std::filesystem::path frmMain::CurrentFile() const
{
    const QModelIndex current = m_ui->lbFILES->currentIndex();
    if (!current.isValid() || static_cast<std::size_t>(current.row()) >= m_model.FileList.size()) return {};
    return m_model.FileList[static_cast<std::size_t>(current.row())].Path();
}

void frmMain::SaveSettings()
{
    m_startupExit.SaveSettings();
}

void frmMain::closeAtExit(QWidget* window)
{
    m_closedAtExit.emplace_back(window);
}

bool frmMain::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        // Start-up shows modal dialogs, so it runs after the activation has been delivered.
        QMetaObject::invokeMethod(
            this, [this] { m_startupExit.onActivate(); }, Qt::QueuedConnection);
    }
    return QMainWindow::event(event);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    runClosingSequence();
    event->accept();
}

void frmMain::runClosingSequence()
{
    // Whichever way the window closes, the question is asked once.
    if (m_closingSequenceDone) return;
    m_closingSequenceDone = true;
    SaveSettings();
    for (const QPointer<QWidget>& window : m_closedAtExit) {
        if (window) window->close();
    }
}

}  // namespace harbrook
