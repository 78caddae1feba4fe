#include "window/ScanWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "ui_ScanWindow.h"
#include "window/ClockText.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Harbrook"), QStringLiteral("Quindle"));
}

}  // namespace

ScanWindow::ScanWindow(fs::path folder, WindowPrompts prompts, QWidget* parent)
    : QMainWindow(parent),
      m_ui(std::make_unique<Ui::ScanWindow>()),
      m_folder(std::move(folder)),
      m_prompts(std::move(prompts))
{
    m_ui->setupUi(this);
    m_filter.setSourceModel(&m_model);
    m_ui->tblResults->setModel(&m_filter);
    m_ui->tblResults->sortByColumn(ResultModel::File, Qt::AscendingOrder);
    m_ui->tblResults->horizontalHeader()->resizeSection(ResultModel::File, 260);
    m_ui->tblResults->horizontalHeader()->resizeSection(ResultModel::Verdict, 100);
    m_ui->tblResults->horizontalHeader()->resizeSection(ResultModel::Reason, 250);
    m_ui->tblResults->horizontalHeader()->resizeSection(ResultModel::Duration, 70);
    m_ui->tblResults->horizontalHeader()->resizeSection(ResultModel::Bitrate, 80);
    // Wide enough for the longest size the column shows, in the font it shows it in.
    const QFontMetrics table = m_ui->tblResults->fontMetrics();
    m_ui->tblResults->horizontalHeader()->resizeSection(
        ResultModel::Size, std::max(90, table.horizontalAdvance(QLocale().toString(1023.99, 'f', 2) + u" MiB") + 16));
    // The name and the reason are what gets cut short; the numbers fit in the width they start with.
    m_columns = new StretchColumns(m_ui->tblResults, {ResultModel::File, ResultModel::Reason});
    m_ui->tblResults->verticalHeader()->setDefaultSectionSize(m_ui->tblResults->fontMetrics().height() + 6);
    // The table is what the user works in; the details pane explains the current row, and its spectrum
    // needs room to show a cut at a glance: three fifths to two, until the user moves the handle.
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 2);
    m_ui->splitter->setSizes({600, 400});
    m_details = std::make_unique<DetailsPane>(m_ui->txtDetails, m_ui->lblCover, m_ui->detailsLayout);
    m_ui->cmdCancel->setEnabled(false);

    connect(&m_job, &ScanJob::listed, this, &ScanWindow::onListed);
    connect(&m_job, &ScanJob::resultsReady, this, &ScanWindow::addResults);
    connect(&m_job, &ScanJob::finished, this, &ScanWindow::onFinished);
    connect(&m_job, &ScanJob::storeWarning, this, &ScanWindow::showStoreWarning);
    connect(&m_watchJob, &ScanJob::storeWarning, this, &ScanWindow::showStoreWarning);
    connect(&m_watchJob, &ScanJob::resultsReady, this, &ScanWindow::addWatchedResults);
    // Files that landed while the last ones were checked go next; a cancelled check takes nothing further.
    connect(&m_watchJob, &ScanJob::finished, this, [this](bool cancelled) {
        if (!cancelled && !m_landedWaiting.empty()) watchLanded({});
    });
    connect(&m_watcher, &FolderWatcher::landed, this, &ScanWindow::watchLanded);
    connect(&m_watcher, &FolderWatcher::folderGone, this, &ScanWindow::watchedFolderGone);
    connect(&m_watcher, &FolderWatcher::notice, this,
            [this](const QString& message) { statusBar()->showMessage(message); });
    connect(&m_watcher, &FolderWatcher::cannotWatch, this, [this](const QString& error) {
        statusBar()->showMessage(tr("The folder cannot be watched: %1").arg(error));
    });
    connect(m_ui->tblResults->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ScanWindow::showDetails);
    connect(m_ui->cmdCancel, &QPushButton::clicked, &m_job, &ScanJob::cancel);
    auto* closeWindow = new QAction(this);
    closeWindow->setShortcuts({QKeySequence::Close, QKeySequence::Quit});
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindow);
    connect(m_ui->cmdRescan, &QPushButton::clicked, this, &ScanWindow::startScan);
    connect(m_ui->cmdCheckAgain, &QPushButton::clicked, this, [this] { checkAgainFresh(checkAgainTargets()); });
    connect(m_ui->cmdChooseFolder, &QPushButton::clicked, this, &ScanWindow::chooseFolder);
    connect(m_ui->cmdQuarantine, &QPushButton::clicked, this, [this] { m_actions.quarantine(targets()); });
    connect(m_ui->cmdDelete, &QPushButton::clicked, this, [this] { m_actions.moveToTrash(targets()); });
    connect(m_ui->cmdOpenFolder, &QPushButton::clicked, this, [this] { m_actions.openContainingFolders(targets()); });
    connect(m_ui->cmdPlay, &QPushButton::clicked, this, [this] { m_actions.play(targets()); });
    connect(m_ui->cmdExport, &QPushButton::clicked, this, &ScanWindow::exportReport);
    connect(&m_report, &ReportJob::progress, this, [this](int drawn, int total) {
        statusBar()->showMessage(tr("Drawing the spectra for the report: %1 of %2...").arg(drawn).arg(total));
    });
    connect(&m_report, &ReportJob::finished, this, [this](const QString& target, const QString& error) {
        if (!error.isEmpty())
            return m_prompts.warn(this, tr("The report could not be written to %1: %2").arg(target, error));
        statusBar()->showMessage(tr("Report written to %1.").arg(target));
    });
    connect(m_ui->cmdRestore, &QPushButton::clicked, &m_actions, &FileActions::restoreFromQuarantine);
    connect(m_ui->cmdRepair, &QPushButton::clicked, this,
            [this] { m_actions.repair(targets(), m_ui->chkDeep->isChecked()); });
    connect(&m_actions, &FileActions::status, this,
            [this](const QString& message) { statusBar()->showMessage(message); });
    connect(&m_actions, &FileActions::changed, this, [this](const std::vector<fs::path>& files) {
        // What the action told (each repair's outcome, the files put back) stays in the status line through the
        // check of those files, before what the check found.
        m_actionMessage = statusBar()->currentMessage();
        checkAgain(files);
    });
    connect(&m_actions, &FileActions::repairRunning, this,
            [this](bool running) { m_ui->cmdRepair->setEnabled(!running); });
    m_ui->tblResults->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->tblResults, &QWidget::customContextMenuRequested, this, &ScanWindow::showContextMenu);
    auto* deleteKey = new QShortcut(QKeySequence::Delete, m_ui->tblResults);
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] { m_actions.moveToTrash(targets()); });
    setAcceptDrops(true);
    m_mode = new QLabel(this);
    statusBar()->addPermanentWidget(m_mode);
    m_storeNote = new QLabel(this);
    m_storeNote->setObjectName(QStringLiteral("lblStoreWarning"));
    m_storeNote->hide();
    statusBar()->addPermanentWidget(m_storeNote);
    connect(m_ui->cmdCheckAll, &QPushButton::clicked, this, [this] { checkShown(Qt::Checked); });
    connect(m_ui->cmdCheckNone, &QPushButton::clicked, this, [this] { checkShown(Qt::Unchecked); });
    // Connected only after loading: saving while the boxes are being set would overwrite the
    // options not yet read with their defaults.
    loadSettings();
    connect(m_ui->chkProblemsOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_filter.setProblemsOnly(on);
        saveSettings();
    });
    connect(m_ui->chkWatch, &QCheckBox::toggled, this, [this](bool on) {
        m_watchOption = on;
        saveSettings();
        updateWatch();
    });
    // Results of the other mode would be mistaken for the chosen one's: the folder is scanned again.
    for (QCheckBox* option : {m_ui->chkDeep, m_ui->chkSubfolders}) {
        connect(option, &QCheckBox::toggled, this, [this] {
            saveSettings();
            if (m_scanStarted) startScan();
        });
    }
}

// Work still under way ends on its own: a repair after the file it is at (see FileActions).
ScanWindow::~ScanWindow() = default;

void ScanWindow::loadSettings()
{
    const QSettings settings = settingsStore();
    restoreGeometry(settings.value(QStringLiteral("Window/Geometry")).toByteArray());
    QList<int> widths;
    for (const QString& width : settings.value(QStringLiteral("Window/ColumnWidths")).toStringList())
        widths << width.toInt();
    m_columns->setWidths(widths);
    m_ui->splitter->restoreState(settings.value(QStringLiteral("Window/Splitter")).toByteArray());
    m_ui->chkDeep->setChecked(settings.value(QStringLiteral("Options/DeepScan"), false).toBool());
    m_ui->chkSubfolders->setChecked(settings.value(QStringLiteral("Options/IncludeSubfolders"), false).toBool());
    m_watchOption = settings.value(QStringLiteral("Options/WatchFolder"), false).toBool();
    m_ui->chkWatch->setChecked(m_watchOption);
    const bool problemsOnly = settings.value(QStringLiteral("Options/ProblemsOnly"), true).toBool();
    m_ui->chkProblemsOnly->setChecked(problemsOnly);
    m_filter.setProblemsOnly(problemsOnly);
}

void ScanWindow::saveSettings() const
{
    QSettings settings = settingsStore();
    settings.setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    settings.setValue(QStringLiteral("Window/Splitter"), m_ui->splitter->saveState());
    // Numbers a person can read in the file ("260, 100, ..."), not a block of bytes.
    QStringList widths;
    for (const int width : m_columns->widths()) widths << QString::number(width);
    settings.setValue(QStringLiteral("Window/ColumnWidths"), widths);
    settings.setValue(QStringLiteral("Options/DeepScan"), m_ui->chkDeep->isChecked());
    settings.setValue(QStringLiteral("Options/IncludeSubfolders"), m_ui->chkSubfolders->isChecked());
    settings.setValue(QStringLiteral("Options/ProblemsOnly"), m_ui->chkProblemsOnly->isChecked());
    // The user's choice, not the box: a watched folder that went away unticks the box for this window only.
    settings.setValue(QStringLiteral("Options/WatchFolder"), m_watchOption);
}

// The size is the one the user left; the place is not remembered: a window that opens where it was last closed may
// open off a screen since unplugged, or under the program that started it.
void ScanWindow::placeOver(const std::optional<QRect>& area)
{
    if (isMaximized() || isFullScreen()) return;
    QScreen* screen = area ? QGuiApplication::screenAt(area->center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    QRect placed(QPoint(), size().boundedTo(available.size()));
    placed.moveCenter(area ? area->center() : available.center());
    // Wholly on the screen, its title bar first of all.
    placed.moveLeft(std::clamp(placed.left(), available.left(), available.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), available.top(), available.bottom() + 1 - placed.height()));
    resize(placed.size());
    move(placed.topLeft());
}

void ScanWindow::closeEvent(QCloseEvent* event)
{
    saveSettings();
    // Abandoned, not waited for: the workers stop on their own, and the program waits for them
    // only briefly once the window is gone.
    m_job.cancel();
    m_watchJob.cancel();
    m_watcher.stop();
    // The spectrum under way and a report still drawing its pictures are abandoned too.
    m_details->abandon();
    m_report.abandon();
    event->accept();
}

void ScanWindow::startScan()
{
    m_scanStarted = true;
    const bool deep = m_ui->chkDeep->isChecked();
    m_mode->setText(deep ? tr("deep check") : tr("structure check"));
    m_mode->setToolTip(
        deep ? tr("The results shown come from a deep check: all audio decoded.")
             : tr("The results shown come from a structure check. Tick Deep scan to decode the audio too."));
    m_model.clear();
    m_model.setFolder(m_folder);
    m_details->reset();
    m_ui->lblFolder->setText(shownPath(m_folder));
    m_ui->lblFolder->setToolTip(shownPath(m_folder));
    m_total = m_done = 0;
    m_remembered = m_checked = 0;
    m_totalBytes = m_doneBytes = 0;
    m_ui->progress->setRange(0, 0);
    m_ui->lblSpeed->clear();
    m_ui->cmdCancel->setEnabled(true);
    statusBar()->showMessage(tr("Looking for MP3 files..."));
    m_clock.start();
    // Landed files of the folder shown before belong to no row any more.
    m_landedWaiting.clear();
    m_watchJob.cancel();
    // The watch is asked for before the listing and set up on a worker alongside it (a large tree takes a while to
    // watch; the window never waits on the folder for it). A file that lands between the two is reported by the
    // watch: it takes what changed since it was asked for as landed.
    updateWatch();
    m_job.start(m_folder, deep, m_ui->chkSubfolders->isChecked());
}

void ScanWindow::onListed(qsizetype files, quint64 bytes, const QString& error, bool folderMissing)
{
    m_total += files;
    m_totalBytes += bytes;
    showProgressTotal();
    m_ui->progress->setValue(int(m_done));
    if (!error.isEmpty() && !folderMissing) m_prompts.warn(this, tr("Not every folder could be read:\n%1").arg(error));
    statusBar()->showMessage(tr("Scanning %1...").arg(countOf(files, tr("file"), tr("files"))));
}

void ScanWindow::showProgressTotal()
{
    m_ui->progress->setRange(0, int(std::max<qsizetype>(m_total, 1)));
    m_ui->progress->setFormat(m_total == 1 ? tr("%v of %m file") : tr("%v of %m files"));
}

void ScanWindow::addResults(const std::vector<ScanResult>& batch)
{
    m_model.add(batch);
    followCurrentRow(batch);
    m_done += qsizetype(batch.size());
    tally(batch);
    m_ui->progress->setValue(int(m_done));
    statusBar()->showMessage(tr("Scanning: %1 of %2 done, %3...").arg(m_done).arg(m_total).arg(tallyText()));
    updateSpeed();
}

void ScanWindow::tally(const std::vector<ScanResult>& batch)
{
    for (const ScanResult& result : batch) {
        // Remembered results cost no reading: they would make the speed shown a fiction.
        if (result.remembered)
            ++m_remembered;
        else {
            ++m_checked;
            m_doneBytes += result.report.fileSize;
        }
    }
}

// "1,180 remembered, 24 checked"
QString ScanWindow::tallyText() const
{
    const QLocale locale;
    return tr("%1 remembered, %2 checked").arg(locale.toString(m_remembered), locale.toString(m_checked));
}

void ScanWindow::updateSpeed()
{
    const double seconds = double(m_clock.elapsed()) / 1000.0;
    if (seconds < 0.2 || m_doneBytes == 0) return;
    const double bytesPerSecond = double(m_doneBytes) / seconds;
    const double left = double(m_totalBytes > m_doneBytes ? m_totalBytes - m_doneBytes : 0) / bytesPerSecond;
    m_ui->lblSpeed->setText(tr("%1 MiB/s, %2 left")
                                .arg(QLocale().toString(bytesPerSecond / (1024.0 * 1024.0), 'f', 1))
                                .arg(clockText(left)));
}

void ScanWindow::onFinished(bool cancelled)
{
    m_ui->cmdCancel->setEnabled(false);
    showProgressTotal();
    m_ui->progress->setValue(int(m_done));
    m_ui->lblSpeed->setText(tr("%1 taken").arg(clockText(double(m_clock.elapsed()) / 1000.0)));
    if (m_total == 0 && m_model.rowCount() == 0 && !cancelled)
        statusBar()->showMessage(tr("No MP3 files in this folder"));
    else if (cancelled)
        statusBar()->showMessage(tr("Cancelled after %1 of %2; %3 with problems.")
                                     .arg(m_done)
                                     .arg(countOf(m_total, tr("file"), tr("files")))
                                     .arg(problemCount()));
    else
        statusBar()->showMessage((m_actionMessage.isEmpty() ? QString() : m_actionMessage + u' ') + summaryText());
    m_actionMessage.clear();
    emit scanFinished();
}

qsizetype ScanWindow::problemCount() const
{
    qsizetype problems = 0;
    for (int row = 0; row < m_model.rowCount(); ++row) problems += isProblem(m_model.result(row)) ? 1 : 0;
    return problems;
}

// The table as it is now, not the last job's count: files that landed since the scan, and files repaired or put
// back (checked again on their own), are each one row, counted once with the result they show.
QString ScanWindow::summaryText() const
{
    const QLocale locale;
    qsizetype remembered = 0;
    for (int row = 0; row < m_model.rowCount(); ++row) remembered += m_model.result(row).remembered ? 1 : 0;
    const qsizetype files = m_model.rowCount();
    return tr("%1 scanned: %2 remembered, %3 checked (%4); %5 with problems.")
        .arg(countOf(files, tr("file"), tr("files")), locale.toString(remembered), locale.toString(files - remembered),
             m_mode->text(), locale.toString(problemCount()));
}

void ScanWindow::showDetails()
{
    const QModelIndex current = m_filter.mapToSource(m_ui->tblResults->currentIndex());
    if (!current.isValid()) return m_details->clear();
    m_details->show(m_model.result(current.row()), m_folder);
}

// The current row's file may be one checked just now (Check Again, a repair, a landing): its details follow.
void ScanWindow::followCurrentRow(const std::vector<ScanResult>& batch)
{
    const QModelIndex current = m_filter.mapToSource(m_ui->tblResults->currentIndex());
    if (current.isValid() && std::any_of(batch.begin(), batch.end(), [&](const ScanResult& result) {
            return result.path == m_model.result(current.row()).path;
        }))
        showDetails();
}

void ScanWindow::showFolder(const fs::path& folder)
{
    std::error_code ec;
    if (fs::equivalent(folder, m_folder, ec)) return;
    m_folder = folder;
    startScan();
}

void ScanWindow::bringForward()
{
    // showNormal() undoes minimised and maximised alike.
    showNormal();
    raise();
    activateWindow();
}

// Only the rows on show: with "Show problems only" on, the files that passed are never caught up.
void ScanWindow::checkShown(Qt::CheckState state)
{
    std::vector<int> rows;
    rows.reserve(std::size_t(m_filter.rowCount()));
    for (int row = 0; row < m_filter.rowCount(); ++row)
        rows.push_back(m_filter.mapToSource(m_filter.index(row, ResultModel::File)).row());
    m_model.setChecked(rows, state == Qt::Checked);
}

// Checks on rows the filter hides stay, but no command ever touches those files: the user cannot
// see them. The order is the table's, so a confirmation lists the files as they appear.
std::vector<fs::path> ScanWindow::checkedShownPaths() const
{
    std::vector<fs::path> paths;
    for (int row = 0; row < m_filter.rowCount(); ++row) {
        const int source = m_filter.mapToSource(m_filter.index(row, ResultModel::File)).row();
        if (m_model.isChecked(source)) paths.push_back(m_model.result(source).path);
    }
    return paths;
}

std::vector<fs::path> ScanWindow::targets()
{
    std::vector<fs::path> paths = checkedShownPaths();
    const QModelIndex current = m_filter.mapToSource(m_ui->tblResults->currentIndex());
    if (paths.empty() && current.isValid()) paths.push_back(m_model.result(current.row()).path);
    return paths;
}

void ScanWindow::checkAgain(const std::vector<fs::path>& files)
{
    // A scan under way made its list of files before these changed: the whole folder is scanned again.
    if (isScanning()) return startScan();
    m_ui->cmdCancel->setEnabled(true);
    m_job.check(files, m_ui->chkDeep->isChecked());
}

std::vector<fs::path> ScanWindow::checkAgainTargets() const
{
    std::vector<fs::path> paths = checkedShownPaths();
    if (!paths.empty()) return paths;
    for (int row = 0; row < m_model.rowCount(); ++row) paths.push_back(m_model.result(row).path);
    return paths;
}

void ScanWindow::checkAgainFresh(std::vector<fs::path> files)
{
    if (files.empty()) return;
    // The scan under way is abandoned for these files (check() drops it, with nothing more said of it); its rows
    // so far stay, updated as the new checks come.
    m_total = m_done = 0;
    m_remembered = m_checked = 0;
    m_totalBytes = m_doneBytes = 0;
    m_ui->progress->setRange(0, 0);
    m_ui->lblSpeed->clear();
    m_ui->cmdCancel->setEnabled(true);
    m_clock.start();
    m_job.check(std::move(files), m_ui->chkDeep->isChecked(), true);
}

void ScanWindow::showStoreWarning(const QString& message)
{
    // One warning a window: the scans go on without the store, and saying so on every scan would be noise.
    if (!m_storeNote->isHidden()) return;
    m_storeNote->setText(tr("Results are not remembered"));
    m_storeNote->setToolTip(message);
    m_storeNote->show();
    statusBar()->showMessage(message);
}

void ScanWindow::updateWatch()
{
    if (!m_ui->chkWatch->isChecked() || !m_scanStarted) {
        m_watcher.stop();
        return;
    }
    // Returns at once: the watch is set up off the window's thread (see FolderWatcher).
    m_watcher.start(m_folder, m_ui->chkSubfolders->isChecked());
}

void ScanWindow::watchLanded(const std::vector<fs::path>& files)
{
    m_landedWaiting.insert(m_landedWaiting.end(), files.begin(), files.end());
    if (m_watchJob.isRunning() || m_landedWaiting.empty()) return;
    std::sort(m_landedWaiting.begin(), m_landedWaiting.end());
    m_landedWaiting.erase(std::unique(m_landedWaiting.begin(), m_landedWaiting.end()), m_landedWaiting.end());
    m_watchJob.check(std::exchange(m_landedWaiting, {}), m_ui->chkDeep->isChecked());
}

void ScanWindow::addWatchedResults(const std::vector<ScanResult>& batch)
{
    m_model.add(batch);
    followCurrentRow(batch);
    const QString landed =
        batch.size() == 1
            ? tr("Landed: %1 (%2)").arg(displayName(batch.front().path, m_folder), verdictText(batch.front()))
            : tr("%1 landed").arg(countOf(qsizetype(batch.size()), tr("file"), tr("files")));
    // A scan under way says where it is, and counts these rows when it ends.
    statusBar()->showMessage(isScanning() ? landed : tr("%1. %2").arg(landed, summaryText()));
}

void ScanWindow::watchedFolderGone(const QString& message)
{
    statusBar()->showMessage(tr("Watching stopped: %1").arg(message));
    // Off for this window only: the saved option still watches the next folder shown.
    const QSignalBlocker quiet(m_ui->chkWatch);
    m_ui->chkWatch->setChecked(false);
}

// On a checked row the menu is about every checked row on show, as the buttons are; on any other
// row about that row alone.
void ScanWindow::showContextMenu(const QPoint& position)
{
    const QModelIndex clicked = m_ui->tblResults->indexAt(position);
    if (!clicked.isValid()) return;
    m_ui->tblResults->setCurrentIndex(clicked);
    const int row = m_filter.mapToSource(clicked).row();
    const std::vector<fs::path> paths =
        m_model.isChecked(row) ? checkedShownPaths() : std::vector<fs::path>{m_model.result(row).path};
    QMenu menu(this);
    menu.addAction(tr("&Play"), this, [this, paths] { m_actions.play(paths); });
    menu.addAction(tr("&Open Containing Folder"), this, [this, paths] { m_actions.openContainingFolders(paths); });
    menu.addSeparator();
    menu.addAction(tr("&Repair"), this, [this, paths] { m_actions.repair(paths, m_ui->chkDeep->isChecked()); });
    menu.addAction(tr("Move to &Quarantine"), this, [this, paths] { m_actions.quarantine(paths); });
    menu.addAction(tr("&Delete..."), this, [this, paths] { m_actions.moveToTrash(paths); });
    menu.addAction(tr("Chec&k Again"), this, [this, paths] { checkAgainFresh(paths); });
    menu.addSeparator();
    menu.addAction(tr("&Copy Path"), this, [this, paths] { m_actions.copyPaths(paths); });
    menu.exec(m_ui->tblResults->viewport()->mapToGlobal(position));
}

namespace {

// A dropped folder as bytes: the URL's own percent-encoding, undone byte by byte, keeps names
// that are not UTF-8.
std::optional<fs::path> droppedFolder(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        const fs::path path(bytes.toStdString());
        std::error_code ec;
        if (fs::is_directory(path, ec)) return path;
    }
    return std::nullopt;
}

}  // namespace

void ScanWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedFolder(event->mimeData())) event->acceptProposedAction();
}

void ScanWindow::dropEvent(QDropEvent* event)
{
    const auto folder = droppedFolder(event->mimeData());
    if (!folder) return;
    event->acceptProposedAction();
    m_folder = *folder;
    startScan();
}

void ScanWindow::exportReport()
{
    const QString suggested = shownPath(m_folder / suggestedReportName(m_folder, QDate::currentDate()).toStdString());
    const auto target = m_prompts.exportTarget(this, suggested);
    if (!target) return;
    m_report.start(m_model.results(), m_folder, target->first, target->second);
}

void ScanWindow::chooseFolder()
{
    const auto chosen = m_prompts.chooseFolder(this, m_folder);
    if (!chosen) return;
    m_folder = *chosen;
    startScan();
}

}  // namespace quindle::window
