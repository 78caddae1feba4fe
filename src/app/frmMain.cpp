/*
 * The main window's behaviour. The constructor builds the form and wraps the model's two lists in
 * row models for the two list controls. It fixes the window's size and wires each menu item,
 * button and key to a command function, which gets the platform, the folder model or the
 * CommandContext. LoadFiles is the one path by which a folder reaches the lists: StartupExit calls
 * it through the lambda given here, and rescan calls it with CurrentFolder. Each activation queues
 * StartupExit::onActivate, and closing runs SaveSettings once, then closes every window registered
 * with closeAtExit.
 */
#include "app/frmMain.h"

#include "backup/BackupCommands.h"
#include "commands/SelectionCommands.h"
#include "commands/SingleFileCommands.h"
#include "listgen/GenerateCommand.h"
#include "scanner/ScannerLauncher.h"
#include "ui/AppFont.h"
#include "ui/AppIcon.h"
#include "ui/ExtentListView.h"
#include "ui/FileListKeys.h"
#include "ui/Help.h"
#include "ui/HorizontalExtent.h"
#include "ui/ItemUnderCursor.h"
#include "ui/LongNameTooltips.h"
#include "ui/frmAbout.h"
#include "ui/frmMENU.h"
#include "ui_frmMENU.h"
#include "ui_frmMain.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QKeySequence>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStandardPaths>

#include <algorithm>

namespace harbrook {

// Members are built in their declared order, so m_model exists before m_startupExit and m_commands
// take references to it. The loader lambda only calls back into LoadFiles later, once the form is
// set up.
frmMain::frmMain(Platform& platform, QWidget* parent)
    : QMainWindow(parent),
      m_platform(platform),
      m_ui(std::make_unique<Ui::frmMain>()),
      m_startupExit(platform, m_model, [this](const std::filesystem::path& folder) { LoadFiles(folder); }),
      m_commands{platform, m_model, *this}
{
    // setupUi creates every widget behind m_ui, so it must run before any line below touches one.
    m_ui->setupUi(this);
    setWindowIcon(appIcon());

    // Only the point size changes; the family stays whatever font() returns, and the widgets that
    // set no font of their own take this one.
    QFont tahoma = font();
    tahoma.setPointSizeF(8.25);
    setFont(tahoma);
    m_ui->cmdFake->setFont(boldCaptionFont(8.25));
    // "&File" and "Open &File" share their access key, which Qt would take as ambiguous: the first
    // Alt+F would only move the focus to the button. As on the desktop the form was drawn for, the
    // menu bar's key wins; the button keeps its underlined caption and is reached by mouse, Tab or
    // the context menu's Open.
    m_ui->cmdOpen->setShortcut(QKeySequence());

    // Both row models are children of the window, so Qt deletes them with it. They read the
    // model's vectors, which LoadFiles only changes between beginRefill and endRefill.
    m_fileRows = new FileListModel(m_model.FileList, true, this);
    m_partialRows = new FileListModel(m_model.PartialList, false, this);
    m_ui->lbFILES->setModel(m_fileRows);
    m_ui->lbDAT->setModel(m_partialRows);
    // Only one row can be current; several files are chosen by check marks, which the commands
    // read through isChecked.
    m_ui->lbFILES->setSelectionMode(QAbstractItemView::SingleSelection);

    // A fixed window: it can be minimised, but neither maximised nor resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The central widget's size leaves out the menu bar, so the bar's height is added to get the
    // fixed outer size.
    setFixedSize(m_ui->centralwidget->minimumSize() + QSize(0, menuBar()->sizeHint().height()));

    // tmrToolTips: runs from here to the end of the program.
    new LongNameTooltips(*m_ui->lbFILES, *m_ui->lbDAT, this);

    connectMenus();
    connectCommands();
    // Right-button releases on the list's viewport reach eventFilter, which turns them into
    // lbFILES_RightClick.
    m_ui->lbFILES->viewport()->installEventFilter(this);
    // The list's keys lead to open, rename, delete and the context menu at the cursor row, the
    // same command functions the buttons and the context menu call.
    new FileListKeys(*m_ui->lbFILES,
                     {[this] { cmdOpen_Click(m_commands); }, [this] { cmdRename_Click(); },
                      [this] { mnuDELETE_Click(m_commands); }, [this] { showContextMenuAtCursorRow(); }});
}

// Defined here rather than in the header so the unique_ptr's deleter sees the complete Ui::frmMain
// type, which the header only declares.
frmMain::~frmMain() = default;

ExtentListView& frmMain::fileListView()
{
    return *m_ui->lbFILES;
}

void frmMain::connectMenus()
{
    connect(m_ui->mnuLOAD, &QAction::triggered, this, [this] { m_startupExit.loadNewFolder(); });
    connect(m_ui->mnuREFRESH, &QAction::triggered, this, [this] { m_startupExit.refresh(); });
    // Exit goes through close(), so it passes closeEvent and the closing sequence just like the
    // title bar's close button.
    connect(m_ui->mnuEXIT, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->mnuHLP, &QAction::triggered, this, [this] { mnuHLP_Click(m_platform); });
    connect(m_ui->mnuABOUT, &QAction::triggered, this,
            [this] { mnuABOUT_Click(m_platform, this, [this](QWidget* about) { closeAtExit(about); }); });
}

void frmMain::connectCommands()
{
    connect(m_ui->cmdOpen, &QPushButton::clicked, this, [this] { cmdOpen_Click(m_commands); });
    connect(m_ui->cmdCopy, &QPushButton::clicked, this, &frmMain::cmdCopy_Click);
    connect(m_ui->cmdRename, &QPushButton::clicked, this, &frmMain::cmdRename_Click);
    connect(m_ui->cmdDeleteSel, &QPushButton::clicked, this, [this] { cmdDeleteSel_Click(m_commands); });
    connect(m_ui->cmdMoveSel, &QPushButton::clicked, this, [this] { cmdMoveSel_Click(m_commands); });
    connect(m_ui->cmdCopySel, &QPushButton::clicked, this, [this] { cmdCopySel_Click(m_commands); });
    connect(m_ui->cmdFake, &QPushButton::clicked, this, [this] {
        // The scanner is written to the user's own data folder, never to the current or loaded folder.
        const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        // QFile::encodeName gives the name in the file system's own encoding, so a folder name
        // with non-ASCII characters keeps its bytes in the std::string.
        cmdFake_Click(m_platform, m_model, carriedResource(kScannerResourceId),
                      QFile::encodeName(dataFolder).toStdString());
    });
    // One rescan callback serves all three backup commands; each calls it after its walk, which
    // scans CurrentFolder again through LoadFiles.
    const auto rescanFolder = [this] { rescan(); };
    connect(m_ui->cmbBackup, &QPushButton::clicked, this,
            [this, rescanFolder] { cmbBackup_Click(m_platform, m_model, rescanFolder); });
    connect(m_ui->cmdRestoreBackup, &QPushButton::clicked, this,
            [this, rescanFolder] { cmdRestoreBackup_Click(m_platform, m_model, rescanFolder); });
    connect(m_ui->cmdDelBackup, &QPushButton::clicked, this,
            [this, rescanFolder] { cmdDelBackup_Click(m_platform, m_model, rescanFolder); });
    connect(m_ui->cmdGen, &QPushButton::clicked, this, [this] {
        GenerateOptions options;
        // Text is the fallback: with neither HTML nor XML checked the list is written as text, and
        // likewise Alphabetical when neither Size nor Date is checked.
        options.format = m_ui->optHTML->isChecked()  ? ListFormat::Html
                         : m_ui->optXML->isChecked() ? ListFormat::Xml
                                                     : ListFormat::Text;
        options.sorting = m_ui->optSize->isChecked()   ? ListSorting::Size
                          : m_ui->optDate->isChecked() ? ListSorting::Date
                                                       : ListSorting::Alphabetical;
        options.openAfter = m_ui->chkOpenList->isChecked();
        runGenerate(m_platform, m_model, options);
    });
}

void frmMain::cmdCopy_Click()
{
    // Qualified because inside this member the unqualified name would find the member itself, not
    // the free command function.
    harbrook::cmdCopy_Click(m_commands);
}

void frmMain::cmdRename_Click()
{
    harbrook::cmdRename_Click(m_commands);
}

int frmMain::cursorRow() const
{
    const QModelIndex current = m_ui->lbFILES->currentIndex();
    // -1 for no current row, as the port's cursorRow promises.
    return current.isValid() ? current.row() : -1;
}

void frmMain::setCursorRow(int row)
{
    // A negative row clears the cursor instead of selecting a row.
    m_ui->lbFILES->setCurrentIndex(row >= 0 ? m_fileRows->index(row) : QModelIndex());
}

int frmMain::rowCount() const
{
    return m_fileRows->rowCount();
}

bool frmMain::isChecked(int row) const
{
    return m_fileRows->isChecked(row);
}

void frmMain::setAllChecked(bool checked)
{
    m_fileRows->setAllChecked(checked);
}

void frmMain::rescan()
{
    LoadFiles(m_model.CurrentFolder);
}

frmMENU& frmMain::contextMenu()
{
    // Made once, at its first use; the connections sit inside this branch, so each menu action is
    // connected exactly once and fires its command once.
    if (m_menuWindow == nullptr) {
        m_menuWindow = new frmMENU(this);
        closeAtExit(m_menuWindow);
        Ui::frmMENU& menu = m_menuWindow->form();
        connect(menu.mnuOpen, &QAction::triggered, this, [this] { mnuOpen_Click(m_commands); });
        connect(menu.mnuCOPY, &QAction::triggered, this, &frmMain::cmdCopy_Click);
        connect(menu.mnuDELETE, &QAction::triggered, this, [this] { mnuDELETE_Click(m_commands); });
        connect(menu.mnuRENAME, &QAction::triggered, this, &frmMain::cmdRename_Click);
        connect(menu.mnuPROPERTIES, &QAction::triggered, this, [this] { mnuPROPERTIES_Click(m_commands); });
        connect(menu.mnuSELALL, &QAction::triggered, this, [this] { SelectAllItems(*this); });
        connect(menu.mnuSELNONE, &QAction::triggered, this, [this] { SelectNoItems(*this); });
    }
    return *m_menuWindow;
}

void frmMain::lbFILES_RightClick()
{
    // The cursor moves first, so the commands in the menu act on the row that was clicked.
    setCursorRow(ItemUnderCursor(*m_ui->lbFILES));
    contextMenu().form().mnuFILES->exec(QCursor::pos());
}

void frmMain::showContextMenuAtCursorRow()
{
    ExtentListView& list = *m_ui->lbFILES;
    const QModelIndex current = list.currentIndex();
    // The menu opens below the current row's bottom-left corner; with no current row it opens at
    // the viewport's top-left corner.
    QPoint at = current.isValid() ? list.visualRect(current).bottomLeft() : QPoint(0, 0);
    // A row scrolled out of sight gets the menu at the list's edge, not somewhere off the list.
    at.setY(std::clamp(at.y(), 0, list.viewport()->height()));
    // Example: a row scrolled 40 pixels above the top gives y = -40, clamped to 0; y = 500 in a
    // viewport 300 high becomes 300.
    at.setX(std::clamp(at.x(), 0, list.viewport()->width()));
    contextMenu().form().mnuFILES->exec(list.viewport()->mapToGlobal(at));
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Only the release is taken. Returning true stops the event there, so the view does not also
    // handle the same click.
    if (watched == m_ui->lbFILES->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        lbFILES_RightClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::LoadFiles(const std::filesystem::path& folder)
{
    // Drawing is suspended while the lists are refilled, so the window is not redrawn per row.
    setUpdatesEnabled(false);
    // Both models are refilled together because one model scan fills FileList and PartialList at
    // once.
    m_fileRows->beginRefill();
    m_partialRows->beginRefill();
    // A scan that fails still ends the refill, so the lists show whatever the model holds after
    // the attempt.
    const std::error_code error = m_model.LoadFiles(folder);
    m_fileRows->endRefill();
    m_partialRows->endRefill();

    QStringList names;
    names.reserve(static_cast<qsizetype>(m_model.FileList.size()));
    for (const FileEntry& entry : m_model.FileList) names.push_back(entry.Name);
    SetHorizontalExtent(*m_ui->lbFILES, names);

    // Clearing both cursors means no command can act on a row from the previous scan.
    m_ui->lbFILES->setCurrentIndex({});
    m_ui->lbDAT->setCurrentIndex({});
    setUpdatesEnabled(true);
    // An empty list alone would not tell the user that the folder could not be read.
    if (error) reportUnreadableFolder(m_platform, folder, error);
}

std::filesystem::path frmMain::CurrentFile() const
{
    const QModelIndex current = m_ui->lbFILES->currentIndex();
    // The row is checked against FileList as well as for validity, so a current index can never
    // read past the vector.
    if (!current.isValid() || static_cast<std::size_t>(current.row()) >= m_model.FileList.size()) return {};
    return m_model.FileList[static_cast<std::size_t>(current.row())].Path();
}

void frmMain::SaveSettings()
{
    m_startupExit.SaveSettings();
}

void frmMain::closeAtExit(QWidget* window)
{
    // Windows that closed themselves since leave empty places; drop them.
    std::erase_if(m_closedAtExit, [](const QPointer<QWidget>& open) { return open.isNull(); });
    // The same window registered twice gets two entries; close is then called on it twice.
    m_closedAtExit.emplace_back(window);
}

bool frmMain::event(QEvent* event)
{
    // This runs on every activation; StartupExit decides whether start-up still has to run.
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
    // The close is always accepted: the answer to the remember question never keeps the window
    // open.
    event->accept();
}

void frmMain::runClosingSequence()
{
    // Whichever way the window closes, the question is asked once.
    if (m_closingSequenceDone) return;
    // Set before SaveSettings, so a call that arrives while its question box is open also returns
    // at once.
    m_closingSequenceDone = true;
    SaveSettings();
    for (const QPointer<QWidget>& window : m_closedAtExit) {
        // Windows already deleted leave null pointers, which are skipped.
        if (window) window->close();
    }
}

}  // namespace harbrook
