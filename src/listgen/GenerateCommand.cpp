#include "listgen/GenerateCommand.h"

#include "model/FileErrorText.h"

#include "listgen/DocumentWriter.h"

#include <string_view>

namespace harbrook {
namespace {

// What the save dialog offers for each format: the filter (description, a NUL, pattern) and the
// extension of the suggested name.
struct FormatChoice {
    QString filterDescription;
    QString filterPattern;
    QString extension;
};

FormatChoice formatChoice(ListFormat format)
{
    switch (format) {
        case ListFormat::Html:
            return {QStringLiteral("HTML Files (*.htm; *.html)"), QStringLiteral("*.htm; *.html"),
                    QStringLiteral(".HTML")};
        case ListFormat::Xml:
            return {QStringLiteral("XML Documents (*.xml)"), QStringLiteral("*.xml"), QStringLiteral(".XML")};
        case ListFormat::Text:
            break;
    }
    return {QStringLiteral("Text Files (*.txt)"), QStringLiteral("*.txt"), QStringLiteral(".TXT")};
}

QString buildDocument(ListFormat format, const FileEntries& sortedList, const FolderModel& model, const QDate& date,
                      const QLocale& locale)
{
    switch (format) {
        case ListFormat::Html:
            return HtmlFileList(sortedList, model.CurrentFolder, date, locale);
        case ListFormat::Xml:
            return XmlFileList(sortedList);
        case ListFormat::Text:
            break;
    }
    return TextFileList(sortedList, model.CurrentFolder, date, locale);
}

void reportWriteFailure(Platform& platform, const std::filesystem::path& file, const std::error_code& error)
{
    const QString text = QStringLiteral("The file list could not be saved as \"") % displayName(file.native()) %
                         QStringLiteral("\".\n\n") % fileops::describeError(error);
    constexpr int kOkWithErrorIcon = MessageStyle::Ok | MessageStyle::Error;
    platform.messageBox(MessageBoxSpec::fromStyle(text, kOkWithErrorIcon, QString()));
}

}  // namespace

void runGenerate(Platform& platform, FolderModel& model, const GenerateOptions& options, const DateSource& today,
                 const QLocale& locale)
{
    // Every run starts from the scan order again, whatever an earlier run sorted.
    const FileEntries sortedList = SortedList(model.FileList, options.sorting);

    // One reading of the clock for both the suggested name and the document, even across midnight.
    const QDate date = today();
    const FormatChoice choice = formatChoice(options.format);
    const QString document = buildDocument(options.format, sortedList, model, date, locale);
    const QByteArray bytes = listFileBytes(options.format, document);

    const QString filter = choice.filterDescription % QChar(u'\0') % choice.filterPattern;
    const QString suggestedName = QStringLiteral("FILE-LIST-") % listDateText(date) % choice.extension;
    const std::filesystem::path file = platform.saveFileDialog(
        QStringLiteral("Save File List"), filter, model.dialogFolder(FolderDialog::SaveFileList), suggestedName);
    if (file.empty()) return;
    model.rememberDialogFolder(FolderDialog::SaveFileList, file.parent_path());

    if (const std::error_code error =
            writeDocument(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        reportWriteFailure(platform, file, error);
        return;
    }
    // Whether a program is registered for the type is the desktop's business; nothing to report.
    if (options.openAfter) platform.openFile(file);
}

}  // namespace harbrook
