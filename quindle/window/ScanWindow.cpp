#include "ScanWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>

#include <algorithm>

#include "DesktopOpen.h"
#include "model/FileOperations.h"
#include "ui_ScanWindow.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Harbrook"), QStringLiteral("Quindle"));
}

QString shownPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QString timeText(double seconds)
{
    const long long whole = std::max(0LL, static_cast<long long>(seconds + 0.5));
    if (whole >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Names the files a command is about to act on: all of them up to ten, else ten and how many more.
QString listOfNames(const std::vector<fs::path>& paths, const fs::path& folder)
{
    constexpr std::size_t kNamed = 10;
    QStringList names;
    for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) names << displayName(paths[i], folder);
    if (paths.size() > kNamed) names << QObject::tr("and %1 more").arg(paths.size() - kNamed);
    return names.join(u'\n');
}

}  // namespace

QString countOf(qsizetype count, const QString& one, const QString& many)
{
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}

WindowPrompts WindowPrompts::desktop()
{
    WindowPrompts prompts;
    prompts.confirm = [](QWidget* parent, const QString& question) {
        return QMessageBox::warning(parent, QStringLiteral("Quindle 2.0"), question, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };
    prompts.warn = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, QStringLiteral("Quindle 2.0"), message);
    };
    prompts.exportTarget = [](QWidget* parent) -> std::optional<std::pair<QString, ReportFormat>> {
        const QString csvFilter = QObject::tr("CSV table (*.csv)");
        const QString htmlFilter = QObject::tr("Web page (*.html)");
        QString chosenFilter = csvFilter;
        QString target = QFileDialog::getSaveFileName(parent, QObject::tr("Export Report"), QString(),
                                                      csvFilter + u";;" + htmlFilter, &chosenFilter);
        if (target.isEmpty()) return std::nullopt;
        const bool html = chosenFilter == htmlFilter || target.endsWith(u".html", Qt::CaseInsensitive) ||
                          target.endsWith(u".htm", Qt::CaseInsensitive);
        if (!target.contains(u'.')) target += html ? u".html" : u".csv";
        return std::pair{target, html ? ReportFormat::Html : ReportFormat::Csv};
    };
    prompts.chooseFolder = [](QWidget* parent, const fs::path& current) -> std::optional<fs::path> {
        const QString chosen =
            QFileDialog::getExistingDirectory(parent, QObject::tr("Choose a folder to scan"), shownPath(current));
        if (chosen.isEmpty()) return std::nullopt;
        return fs::path(QFile::encodeName(chosen).toStdString());
    };
    prompts.openWithDefault = openWithDefaultApplication;
    return prompts;
}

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
    m_ui->tblResults->verticalHeader()->setDefaultSectionSize(m_ui->tblResults->fontMetrics().height() + 6);
    // The table is what the user works in; the details pane only explains the current row.
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 1);
    m_ui->cmdCancel->setEnabled(false);

    connect(&m_job, &ScanJob::listed, this, &ScanWindow::onListed);
    connect(&m_job, &ScanJob::resultsReady, this, &ScanWindow::addResults);
    connect(&m_job, &ScanJob::finished, this, &ScanWindow::onFinished);
    connect(m_ui->tblResults->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ScanWindow::showDetails);
    connect(m_ui->cmdCancel, &QPushButton::clicked, &m_job, &ScanJob::cancel);
    auto* closeWindow = new QAction(this);
    closeWindow->setShortcuts({QKeySequence::Close, QKeySequence::Quit});
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindow);
    connect(m_ui->cmdRescan, &QPushButton::clicked, this, &ScanWindow::startScan);
    connect(m_ui->cmdChooseFolder, &QPushButton::clicked, this, &ScanWindow::chooseFolder);
    connect(m_ui->cmdQuarantine, &QPushButton::clicked, this, &ScanWindow::quarantineChecked);
    connect(m_ui->cmdDelete, &QPushButton::clicked, this, &ScanWindow::deleteChecked);
    connect(m_ui->cmdOpenFolder, &QPushButton::clicked, this, &ScanWindow::openContainingFolders);
    connect(m_ui->cmdPlay, &QPushButton::clicked, this, &ScanWindow::playChecked);
    connect(m_ui->cmdExport, &QPushButton::clicked, this, &ScanWindow::exportReport);
    connect(m_ui->cmdCheckAll, &QPushButton::clicked, this, [this] { checkShown(Qt::Checked); });
    connect(m_ui->cmdCheckNone, &QPushButton::clicked, this, [this] { checkShown(Qt::Unchecked); });
    // Connected only after loading: saving while the boxes are being set would overwrite the
    // options not yet read with their defaults.
    loadSettings();
    connect(m_ui->chkProblemsOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_filter.setProblemsOnly(on);
        saveSettings();
    });
    connect(m_ui->chkDeep, &QCheckBox::toggled, this, &ScanWindow::saveSettings);
    connect(m_ui->chkSubfolders, &QCheckBox::toggled, this, &ScanWindow::saveSettings);
}

ScanWindow::~ScanWindow() = default;

void ScanWindow::loadSettings()
{
    const QSettings settings = settingsStore();
    restoreGeometry(settings.value(QStringLiteral("Window/Geometry")).toByteArray());
    m_ui->splitter->restoreState(settings.value(QStringLiteral("Window/Splitter")).toByteArray());
    m_ui->chkDeep->setChecked(settings.value(QStringLiteral("Options/DeepScan"), false).toBool());
    m_ui->chkSubfolders->setChecked(settings.value(QStringLiteral("Options/IncludeSubfolders"), false).toBool());
    const bool problemsOnly = settings.value(QStringLiteral("Options/ProblemsOnly"), true).toBool();
    m_ui->chkProblemsOnly->setChecked(problemsOnly);
    m_filter.setProblemsOnly(problemsOnly);
}

void ScanWindow::saveSettings() const
{
    QSettings settings = settingsStore();
    settings.setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    settings.setValue(QStringLiteral("Window/Splitter"), m_ui->splitter->saveState());
    settings.setValue(QStringLiteral("Options/DeepScan"), m_ui->chkDeep->isChecked());
    settings.setValue(QStringLiteral("Options/IncludeSubfolders"), m_ui->chkSubfolders->isChecked());
    settings.setValue(QStringLiteral("Options/ProblemsOnly"), m_ui->chkProblemsOnly->isChecked());
}

void ScanWindow::closeEvent(QCloseEvent* event)
{
    saveSettings();
    // Abandoned, not waited for: the workers stop on their own, and the program waits for them
    // only briefly once the window is gone.
    m_job.cancel();
    event->accept();
}

void ScanWindow::startScan()
{
    m_model.clear();
    m_model.setFolder(m_folder);
    m_ui->txtDetails->clear();
    m_ui->lblFolder->setText(shownPath(m_folder));
    m_ui->lblFolder->setToolTip(shownPath(m_folder));
    m_total = m_done = 0;
    m_totalBytes = m_doneBytes = 0;
    m_ui->progress->setRange(0, 0);
    m_ui->lblSpeed->clear();
    m_ui->cmdCancel->setEnabled(true);
    statusBar()->showMessage(tr("Looking for MP3 files..."));
    m_clock.start();
    m_job.start(m_folder, m_ui->chkDeep->isChecked(), m_ui->chkSubfolders->isChecked());
}

void ScanWindow::onListed(qsizetype files, quint64 bytes, const QString& error, bool folderMissing)
{
    m_total += files;
    m_totalBytes += bytes;
    m_ui->progress->setRange(0, int(std::max<qsizetype>(m_total, 1)));
    m_ui->progress->setValue(int(m_done));
    if (!error.isEmpty() && !folderMissing) m_prompts.warn(this, tr("Not every folder could be read:\n%1").arg(error));
    statusBar()->showMessage(tr("Scanning %1...").arg(countOf(files, tr("file"), tr("files"))));
}

void ScanWindow::addResults(const std::vector<ScanResult>& batch)
{
    m_model.add(batch);
    m_done += qsizetype(batch.size());
    for (const ScanResult& result : batch) m_doneBytes += result.report.fileSize;
    m_ui->progress->setValue(int(m_done));
    updateSpeed();
}

void ScanWindow::updateSpeed()
{
    const double seconds = double(m_clock.elapsed()) / 1000.0;
    if (seconds < 0.2 || m_doneBytes == 0) return;
    const double bytesPerSecond = double(m_doneBytes) / seconds;
    const double left = double(m_totalBytes > m_doneBytes ? m_totalBytes - m_doneBytes : 0) / bytesPerSecond;
    m_ui->lblSpeed->setText(
        tr("%1 MB/s, %2 left").arg(QLocale().toString(bytesPerSecond / (1024.0 * 1024.0), 'f', 1)).arg(timeText(left)));
}

void ScanWindow::onFinished(bool cancelled)
{
    m_ui->cmdCancel->setEnabled(false);
    m_ui->progress->setRange(0, int(std::max<qsizetype>(m_total, 1)));
    m_ui->progress->setValue(int(m_done));
    qsizetype problems = 0;
    for (int row = 0; row < m_model.rowCount(); ++row) problems += isProblem(m_model.result(row)) ? 1 : 0;
    m_ui->lblSpeed->setText(tr("%1 taken").arg(timeText(double(m_clock.elapsed()) / 1000.0)));
    if (m_total == 0 && !cancelled)
        statusBar()->showMessage(tr("No MP3 files in this folder"));
    else if (cancelled)
        statusBar()->showMessage(
            tr("Cancelled after %1 of %2 files; %3 with problems.").arg(m_done).arg(m_total).arg(problems));
    else
        statusBar()->showMessage(
            tr("%1 scanned; %2 with problems.").arg(countOf(m_done, tr("file"), tr("files"))).arg(problems));
    emit scanFinished();
}

void ScanWindow::showDetails()
{
    const QModelIndex current = m_filter.mapToSource(m_ui->tblResults->currentIndex());
    m_ui->txtDetails->setPlainText(current.isValid() ? detailsText(m_model.result(current.row()), m_folder)
                                                     : QString());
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

void ScanWindow::quarantineChecked()
{
    const std::vector<fs::path> paths = targets();
    if (paths.empty()) return m_prompts.warn(this, tr("Check the files to move first."));
    const fs::path quarantine = quarantineFolder(m_folder);
    std::error_code ec;
    fs::create_directory(quarantine, ec);
    if (ec) {
        return m_prompts.warn(this, tr("The folder %1 could not be made: %2")
                                        .arg(shownPath(quarantine), QString::fromLocal8Bit(ec.message().c_str())));
    }
    std::vector<fs::path> moved;
    QStringList failures;
    for (const fs::path& path : paths) {
        // An earlier file of the same name is never replaced: this one then stays where it is.
        const std::error_code error = harbrook::fileops::MoveFile(path, quarantine / path.filename());
        if (error)
            failures << displayName(path, m_folder) + u": " + harbrook::fileops::describeError(error);
        else
            moved.push_back(path);
    }
    m_model.remove(moved);
    if (!failures.isEmpty()) m_prompts.warn(this, tr("Some files were not moved:\n%1").arg(failures.join(u'\n')));
    statusBar()->showMessage(
        tr("%1 moved to the Quarantine folder.").arg(countOf(qsizetype(moved.size()), tr("file"), tr("files"))));
}

void ScanWindow::deleteChecked()
{
    const std::vector<fs::path> paths = targets();
    if (paths.empty()) return m_prompts.warn(this, tr("Check the files to delete first."));
    const QString question =
        tr("Delete %1? This cannot be undone.\n\n%2")
            .arg(countOf(qsizetype(paths.size()), tr("file"), tr("files")), listOfNames(paths, m_folder));
    if (!m_prompts.confirm(this, question)) return;
    std::vector<fs::path> deleted;
    QStringList failures;
    for (const fs::path& path : paths) {
        const std::error_code error = harbrook::fileops::DeleteFile(path, false);
        if (error)
            failures << displayName(path, m_folder) + u": " + harbrook::fileops::describeError(error);
        else
            deleted.push_back(path);
    }
    m_model.remove(deleted);
    if (!failures.isEmpty()) m_prompts.warn(this, tr("Some files were not deleted:\n%1").arg(failures.join(u'\n')));
    statusBar()->showMessage(tr("%1 deleted.").arg(countOf(qsizetype(deleted.size()), tr("file"), tr("files"))));
}

void ScanWindow::openEach(const std::vector<fs::path>& paths)
{
    for (const fs::path& path : paths) {
        std::string error;
        if (!m_prompts.openWithDefault(path, error)) return m_prompts.warn(this, QString::fromStdString(error));
    }
}

void ScanWindow::openContainingFolders()
{
    std::vector<fs::path> folders;
    for (const fs::path& path : targets()) {
        const fs::path parent = path.parent_path();
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
    }
    if (folders.empty()) return m_prompts.warn(this, tr("Check a file or select one first."));
    openEach(folders);
}

void ScanWindow::playChecked()
{
    const std::vector<fs::path> paths = targets();
    if (paths.empty()) return m_prompts.warn(this, tr("Check a file or select one first."));
    openEach(paths);
}

void ScanWindow::exportReport()
{
    const auto target = m_prompts.exportTarget(this);
    if (!target) return;
    QString error;
    const QByteArray document = reportDocument(m_model.results(), m_folder, target->second);
    if (!writeReport(target->first, document, error))
        return m_prompts.warn(this, tr("The report could not be written to %1: %2").arg(target->first, error));
    statusBar()->showMessage(tr("Report written to %1.").arg(target->first));
}

void ScanWindow::chooseFolder()
{
    const auto chosen = m_prompts.chooseFolder(this, m_folder);
    if (!chosen) return;
    m_folder = *chosen;
    startScan();
}

}  // namespace quindle::window
