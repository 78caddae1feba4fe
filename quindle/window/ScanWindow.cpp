#include "window/ScanWindow.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

#include "core/tags/TagFields.h"
#include "fileops/FileOperations.h"
#include "fileops/Trash.h"
#include "files/Quarantine.h"
#include "files/RepairFile.h"
#include "ui_ScanWindow.h"
#include "window/ClockText.h"
#include "window/DesktopOpen.h"
#include "window/RestoreDialog.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Harbrook"), QStringLiteral("Quindle"));
}

// The shared file operations' sentence for a failure, as the window shows it.
QString describeError(const std::error_code& error)
{
    return QString::fromLocal8Bit(harbrook::fileops::errorSentence(error));
}

QString shownPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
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
    prompts.exportTarget = [](QWidget* parent,
                              const QString& suggested) -> std::optional<std::pair<QString, ReportFormat>> {
        const QString csvFilter = QObject::tr("CSV table (*.csv)");
        const QString htmlFilter = QObject::tr("Web page (*.html)");
        QString chosenFilter = csvFilter;
        const QString target = QFileDialog::getSaveFileName(parent, QObject::tr("Export Report"), suggested,
                                                            csvFilter + u";;" + htmlFilter, &chosenFilter);
        if (target.isEmpty()) return std::nullopt;
        return reportTarget(target, chosenFilter == htmlFilter ? ReportFormat::Html : ReportFormat::Csv);
    };
    prompts.chooseRestore = [](QWidget* parent, const QStringList& names) {
        return chooseFilesToRestore(parent, names);
    };
    prompts.chooseFolder = [](QWidget* parent, const fs::path& current) -> std::optional<fs::path> {
        const QString chosen =
            QFileDialog::getExistingDirectory(parent, QObject::tr("Choose a folder to scan"), shownPath(current));
        if (chosen.isEmpty()) return std::nullopt;
        return fs::path(QFile::encodeName(chosen).toStdString());
    };
    prompts.openWithDefault = [](QWidget* parent, const fs::path& path, std::function<void(const QString&)> failed) {
        openWithDefaultApplication(path, parent, std::move(failed));
    };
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
    // The table is what the user works in; the details pane explains the current row, and its spectrum
    // needs room to show a cut at a glance: three fifths to two, until the user moves the handle.
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 2);
    m_ui->splitter->setSizes({600, 400});
    m_spectrum = new SpectrogramView(m_ui->detailsPane);
    m_spectrum->setObjectName(QStringLiteral("spectrogramView"));
    m_ui->detailsLayout->insertWidget(1, m_spectrum, 2);
    m_ui->cmdCancel->setEnabled(false);

    connect(&m_job, &ScanJob::listed, this, &ScanWindow::onListed);
    connect(&m_job, &ScanJob::resultsReady, this, &ScanWindow::addResults);
    connect(&m_job, &ScanJob::finished, this, &ScanWindow::onFinished);
    connect(m_ui->tblResults->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ScanWindow::showDetails);
    m_tagPoll.setInterval(20);
    connect(&m_tagPoll, &QTimer::timeout, this, &ScanWindow::showTags);
    connect(m_ui->cmdCancel, &QPushButton::clicked, &m_job, &ScanJob::cancel);
    auto* closeWindow = new QAction(this);
    closeWindow->setShortcuts({QKeySequence::Close, QKeySequence::Quit});
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindow);
    connect(m_ui->cmdRescan, &QPushButton::clicked, this, &ScanWindow::startScan);
    connect(m_ui->cmdChooseFolder, &QPushButton::clicked, this, &ScanWindow::chooseFolder);
    connect(m_ui->cmdQuarantine, &QPushButton::clicked, this, &ScanWindow::quarantineChecked);
    connect(m_ui->cmdDelete, &QPushButton::clicked, this, &ScanWindow::deleteChecked);
    connect(m_ui->cmdOpenFolder, &QPushButton::clicked, this, [this] { openContainingFolders(targets()); });
    connect(m_ui->cmdPlay, &QPushButton::clicked, this, [this] { play(targets()); });
    connect(m_ui->cmdExport, &QPushButton::clicked, this, &ScanWindow::exportReport);
    connect(&m_report, &ReportJob::progress, this, [this](int drawn, int total) {
        statusBar()->showMessage(tr("Drawing the spectra for the report: %1 of %2...").arg(drawn).arg(total));
    });
    connect(&m_report, &ReportJob::finished, this, [this](const QString& target, const QString& error) {
        if (!error.isEmpty())
            return m_prompts.warn(this, tr("The report could not be written to %1: %2").arg(target, error));
        statusBar()->showMessage(tr("Report written to %1.").arg(target));
    });
    connect(m_ui->cmdRestore, &QPushButton::clicked, this, &ScanWindow::restoreFromQuarantine);
    connect(m_ui->cmdRepair, &QPushButton::clicked, this, [this] { repair(targets()); });
    m_repairPoll.setInterval(50);
    connect(&m_repairPoll, &QTimer::timeout, this, &ScanWindow::showRepairs);
    m_ui->tblResults->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->tblResults, &QWidget::customContextMenuRequested, this, &ScanWindow::showContextMenu);
    auto* deleteKey = new QShortcut(QKeySequence::Delete, m_ui->tblResults);
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &ScanWindow::deleteChecked);
    setAcceptDrops(true);
    m_mode = new QLabel(this);
    statusBar()->addPermanentWidget(m_mode);
    connect(m_ui->cmdCheckAll, &QPushButton::clicked, this, [this] { checkShown(Qt::Checked); });
    connect(m_ui->cmdCheckNone, &QPushButton::clicked, this, [this] { checkShown(Qt::Unchecked); });
    // Connected only after loading: saving while the boxes are being set would overwrite the
    // options not yet read with their defaults.
    loadSettings();
    connect(m_ui->chkProblemsOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_filter.setProblemsOnly(on);
        saveSettings();
    });
    // Results of the other mode would be mistaken for the chosen one's: the folder is scanned again.
    for (QCheckBox* option : {m_ui->chkDeep, m_ui->chkSubfolders}) {
        connect(option, &QCheckBox::toggled, this, [this] {
            saveSettings();
            if (m_scanStarted) startScan();
        });
    }
}

struct ScanWindow::RepairRequest {
    std::vector<fs::path> paths;
    fs::path quarantine;
    bool deep = false;
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards what follows
    std::vector<FileRepair> results;
    bool done = false;
};

// A repair still running ends after the file it is at: a check under way stops at once and leaves the
// file as it was; one already writing finishes, and the program waits for it at exit.
ScanWindow::~ScanWindow()
{
    if (m_repair) m_repair->stop = true;
}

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
    // The spectrum under way and a report still drawing its pictures are abandoned too.
    m_spectrum->showMessage(QString());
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
    m_tags.reset();
    m_ui->txtDetails->clear();
    m_ui->lblCover->clear();
    m_spectrum->reset();
    m_ui->lblFolder->setText(shownPath(m_folder));
    m_ui->lblFolder->setToolTip(shownPath(m_folder));
    m_total = m_done = 0;
    m_totalBytes = m_doneBytes = 0;
    m_ui->progress->setRange(0, 0);
    m_ui->lblSpeed->clear();
    m_ui->cmdCancel->setEnabled(true);
    statusBar()->showMessage(tr("Looking for MP3 files..."));
    m_clock.start();
    m_job.start(m_folder, deep, m_ui->chkSubfolders->isChecked());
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
    m_ui->lblSpeed->setText(tr("%1 MB/s, %2 left")
                                .arg(QLocale().toString(bytesPerSecond / (1024.0 * 1024.0), 'f', 1))
                                .arg(clockText(left)));
}

void ScanWindow::onFinished(bool cancelled)
{
    m_ui->cmdCancel->setEnabled(false);
    m_ui->progress->setRange(0, int(std::max<qsizetype>(m_total, 1)));
    m_ui->progress->setValue(int(m_done));
    qsizetype problems = 0;
    for (int row = 0; row < m_model.rowCount(); ++row) problems += isProblem(m_model.result(row)) ? 1 : 0;
    m_ui->lblSpeed->setText(tr("%1 taken").arg(clockText(double(m_clock.elapsed()) / 1000.0)));
    if (m_total == 0 && !cancelled)
        statusBar()->showMessage(tr("No MP3 files in this folder"));
    else if (cancelled)
        statusBar()->showMessage(
            tr("Cancelled after %1 of %2 files; %3 with problems.").arg(m_done).arg(m_total).arg(problems));
    else
        statusBar()->showMessage(tr("%1 scanned (%2); %3 with problems.")
                                     .arg(countOf(m_done, tr("file"), tr("files")), m_mode->text())
                                     .arg(problems));
    emit scanFinished();
}

struct ScanWindow::TagRequest {
    fs::path path;
    QString details;
    std::mutex mutex;
    bool done = false;
    quindle::TagFields fields;
};

void ScanWindow::showDetails()
{
    const QModelIndex current = m_filter.mapToSource(m_ui->tblResults->currentIndex());
    m_ui->lblCover->clear();
    m_tags.reset();
    m_tagPoll.stop();
    if (!current.isValid()) {
        m_spectrum->showMessage(QString());
        return m_ui->txtDetails->clear();
    }
    const ScanResult& result = m_model.result(current.row());
    m_ui->txtDetails->setPlainText(detailsText(result, m_folder));
    if (result.readable && result.report.stream.frames > 0)
        m_spectrum->showFile(result.path, result.report.fileSize, result.report.transcodeCutHz);
    else
        m_spectrum->showMessage(tr("No MPEG audio to draw."));
    auto request = std::make_shared<TagRequest>();
    request->path = result.path;
    request->details = m_ui->txtDetails->toPlainText();
    m_tags = request;
    std::thread([request] {
        quindle::TagFields fields;
        quindle::readTagFields(request->path, fields);
        const std::lock_guard lock(request->mutex);
        request->fields = std::move(fields);
        request->done = true;
    }).detach();
    m_tagPoll.start();
}

// The tags go above the findings, the cover beside them.
void ScanWindow::showTags()
{
    if (!m_tags) return m_tagPoll.stop();
    {
        const std::lock_guard lock(m_tags->mutex);
        if (!m_tags->done) return;
    }
    m_tagPoll.stop();
    const std::shared_ptr<TagRequest> request = std::move(m_tags);
    const quindle::TagFields& fields = request->fields;
    QString tags;
    const auto line = [&](const QString& caption, const std::string& value) {
        if (!value.empty()) tags += caption + u": " + QString::fromStdString(value) + u'\n';
    };
    line(tr("Artist"), fields.artist);
    line(tr("Title"), fields.title);
    line(tr("Album"), fields.album);
    line(tr("Year"), fields.year);
    if (!tags.isEmpty()) m_ui->txtDetails->setPlainText(tags + u'\n' + request->details);
    QImage cover;
    if (!fields.picture.empty() &&
        cover.loadFromData(fields.picture.data(), int(std::min<std::size_t>(fields.picture.size(), INT_MAX)))) {
        m_ui->lblCover->setPixmap(
            QPixmap::fromImage(cover.scaled(m_ui->lblCover->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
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

void ScanWindow::quarantineChecked()
{
    quarantine(targets());
}

void ScanWindow::quarantine(const std::vector<fs::path>& paths)
{
    if (paths.empty()) return m_prompts.warn(this, tr("Check the files to move first."));
    const fs::path folder = quarantineFolder(m_folder);
    std::vector<fs::path> moved;
    QStringList failures;
    for (const fs::path& path : paths) {
        fs::path movedTo;
        const std::error_code error = quarantineFile(path, folder, movedTo);
        if (error)
            failures << displayName(path, m_folder) + u": " + describeError(error);
        else
            moved.push_back(path);
    }
    m_model.remove(moved);
    if (!failures.isEmpty()) m_prompts.warn(this, tr("Some files were not moved:\n%1").arg(failures.join(u'\n')));
    statusBar()->showMessage(
        tr("%1 moved to the Quarantine folder.").arg(countOf(qsizetype(moved.size()), tr("file"), tr("files"))));
}

void ScanWindow::restoreFromQuarantine()
{
    std::error_code listError;
    const std::vector<QuarantinedFile> listed = quarantinedFiles(quarantineFolder(m_folder), listError);
    if (listError)
        return m_prompts.warn(this, tr("The Quarantine folder cannot be read: %1").arg(describeError(listError)));
    // A record that would send its file outside the scanned folder came with the folder, not from Quindle:
    // such files are named and stay where they are.
    std::vector<QuarantinedFile> held;
    QStringList kept;
    for (const QuarantinedFile& item : listed) {
        if (!item.refusal) {
            held.push_back(item);
            continue;
        }
        QString line = displayName(item.file, m_folder);
        if (!item.origin.empty()) line += u" \u2192 " + shownPath(item.origin);
        kept << line + u": " + describeError(item.refusal);
    }
    if (!kept.isEmpty())
        m_prompts.warn(this, tr("These files stay in the Quarantine folder:\n%1").arg(kept.join(u'\n')));
    if (held.empty() && kept.isEmpty())
        return m_prompts.warn(this, tr("The Quarantine folder holds no files that Quindle put there."));
    if (held.empty()) return;
    QStringList names;
    for (const QuarantinedFile& item : held) names << displayName(item.origin, m_folder);
    const std::vector<int> chosen = m_prompts.chooseRestore(this, names);
    if (chosen.empty()) return;
    std::vector<fs::path> restored;
    QStringList failures, renamed;
    for (const int index : chosen) {
        const QuarantinedFile& item = held[std::size_t(index)];
        fs::path restoredTo;
        if (const std::error_code error = restoreFile(item, restoredTo)) {
            failures << names[index] + u": " + describeError(error);
            continue;
        }
        restored.push_back(restoredTo);
        if (restoredTo.filename() != item.origin.filename())
            renamed << names[index] + u" \u2192 " + displayName(restoredTo, m_folder);
    }
    if (!failures.isEmpty()) m_prompts.warn(this, tr("Some files were not put back:\n%1").arg(failures.join(u'\n')));
    if (!renamed.isEmpty())
        m_prompts.warn(this,
                       tr("Some names were taken by now; those files got new ones:\n%1").arg(renamed.join(u'\n')));
    statusBar()->showMessage(tr("%1 put back.").arg(countOf(qsizetype(restored.size()), tr("file"), tr("files"))));
    if (restored.empty()) return;
    // The files come back into the table: checked again on their own, or with the whole folder
    // when a scan is under way (its list of files was made before they returned).
    if (isScanning()) return startScan();
    m_ui->cmdCancel->setEnabled(true);
    m_job.check(restored, m_ui->chkDeep->isChecked());
}

void ScanWindow::repair(const std::vector<fs::path>& paths)
{
    if (paths.empty()) return m_prompts.warn(this, tr("Check the files to repair first."));
    if (m_repair) return m_prompts.warn(this, tr("A repair is under way; wait until it is done."));
    auto request = std::make_shared<RepairRequest>();
    request->paths = paths;
    request->quarantine = quarantineFolder(m_folder);
    request->deep = m_ui->chkDeep->isChecked();
    m_repair = request;
    m_ui->cmdRepair->setEnabled(false);
    statusBar()->showMessage(tr("Repairing %1...").arg(countOf(qsizetype(paths.size()), tr("file"), tr("files"))));
    ScanJob::startWorker([request] {
        RepairOptions options;
        options.deep = request->deep;
        options.stop = &request->stop;
        std::vector<FileRepair> results;
        for (const fs::path& path : request->paths) {
            if (request->stop) break;
            results.push_back(repairFile(path, request->quarantine, options));
        }
        const std::lock_guard lock(request->mutex);
        request->results = std::move(results);
        request->done = true;
    });
    m_repairPoll.start();
}

// The repaired files are checked again (their rows then show the new verdicts); what was refused or failed is
// told with the reason.
void ScanWindow::showRepairs()
{
    {
        const std::lock_guard lock(m_repair->mutex);
        if (!m_repair->done) return;
    }
    m_repairPoll.stop();
    const std::shared_ptr<RepairRequest> request = std::move(m_repair);
    m_ui->cmdRepair->setEnabled(true);
    std::vector<fs::path> repaired;
    qsizetype unchanged = 0;
    QStringList problems;
    for (std::size_t i = 0; i < request->results.size(); ++i) {
        const FileRepair& result = request->results[i];
        const QString name = displayName(request->paths[i], m_folder);
        if (result.status == FileRepairStatus::Repaired) repaired.push_back(request->paths[i]);
        if (result.status == FileRepairStatus::NothingToRepair) ++unchanged;
        if (result.status == FileRepairStatus::Refused || result.status == FileRepairStatus::Error)
            problems << name + u": " + QString::fromStdString(result.message);
    }
    QString message = repaired.empty() ? tr("Nothing was repaired.")
                                       : tr("%1 repaired; the originals are in the Quarantine folder.")
                                             .arg(countOf(qsizetype(repaired.size()), tr("file"), tr("files")));
    if (unchanged > 0)
        message += u' ' + tr("%1 had nothing to repair.").arg(countOf(unchanged, tr("file"), tr("files")));
    statusBar()->showMessage(message);
    if (!problems.isEmpty()) m_prompts.warn(this, tr("Some files were not repaired:\n%1").arg(problems.join(u'\n')));
    if (repaired.empty()) return;
    if (isScanning()) return startScan();
    m_model.remove(repaired);
    m_ui->cmdCancel->setEnabled(true);
    m_job.check(repaired, m_ui->chkDeep->isChecked());
}

void ScanWindow::deleteChecked()
{
    moveToTrash(targets());
}

void ScanWindow::moveToTrash(const std::vector<fs::path>& paths)
{
    if (paths.empty()) return m_prompts.warn(this, tr("Check the files to delete first."));
    const QString question =
        tr("Move %1 to the Trash?\n\n%2")
            .arg(countOf(qsizetype(paths.size()), tr("file"), tr("files")), listOfNames(paths, m_folder));
    if (!m_prompts.confirm(this, question)) return;
    std::vector<fs::path> gone, noTrash;
    QStringList failures;
    for (const fs::path& path : paths) {
        const harbrook::fileops::TrashOutcome outcome = harbrook::fileops::moveToTrash(path);
        if (outcome.noTrash)
            noTrash.push_back(path);
        else if (outcome.error)
            failures << displayName(path, m_folder) + u": " + describeError(outcome.error);
        else
            gone.push_back(path);
    }
    const qsizetype trashed = qsizetype(gone.size());
    // Only where no trash can be had, and only when the user says so once more.
    qsizetype deleted = 0;
    if (!noTrash.empty() &&
        m_prompts.confirm(
            this,
            tr("There is no Trash for %1 on its drive. Delete for good? This cannot be undone.\n\n%2")
                .arg(countOf(qsizetype(noTrash.size()), tr("file"), tr("files")), listOfNames(noTrash, m_folder)))) {
        for (const fs::path& path : noTrash) {
            if (const std::error_code error = harbrook::fileops::DeleteFile(path, false))
                failures << displayName(path, m_folder) + u": " + describeError(error);
            else
                gone.push_back(path), ++deleted;
        }
    }
    m_model.remove(gone);
    if (!failures.isEmpty()) m_prompts.warn(this, tr("Some files were not deleted:\n%1").arg(failures.join(u'\n')));
    QString message = tr("%1 moved to the Trash.").arg(countOf(trashed, tr("file"), tr("files")));
    if (deleted) message += u' ' + tr("%1 deleted for good.").arg(countOf(deleted, tr("file"), tr("files")));
    statusBar()->showMessage(message);
}

void ScanWindow::openEach(const std::vector<fs::path>& paths)
{
    for (const fs::path& path : paths) {
        // Reported when it happens: xdg-open may stay until the application it started ends.
        m_prompts.openWithDefault(this, path, [this, window = QPointer<ScanWindow>(this)](const QString& failure) {
            if (window) m_prompts.warn(this, failure);
        });
    }
}

void ScanWindow::openContainingFolders(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> folders;
    for (const fs::path& path : paths) {
        const fs::path parent = path.parent_path();
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
    }
    if (folders.empty()) return m_prompts.warn(this, tr("Check a file or select one first."));
    openEach(folders);
}

void ScanWindow::play(const std::vector<fs::path>& paths)
{
    if (paths.empty()) return m_prompts.warn(this, tr("Check a file or select one first."));
    openEach(paths);
}

void ScanWindow::copyPaths(const std::vector<fs::path>& paths)
{
    QStringList lines;
    for (const fs::path& path : paths) lines << shownPath(path);
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
    statusBar()->showMessage(tr("%1 copied.").arg(countOf(qsizetype(lines.size()), tr("path"), tr("paths"))));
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
    menu.addAction(tr("&Play"), this, [this, paths] { play(paths); });
    menu.addAction(tr("&Open Containing Folder"), this, [this, paths] { openContainingFolders(paths); });
    menu.addSeparator();
    menu.addAction(tr("&Repair"), this, [this, paths] { repair(paths); });
    menu.addAction(tr("Move to &Quarantine"), this, [this, paths] { quarantine(paths); });
    menu.addAction(tr("&Delete..."), this, [this, paths] { moveToTrash(paths); });
    menu.addSeparator();
    menu.addAction(tr("&Copy Path"), this, [this, paths] { copyPaths(paths); });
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
