#include "dialogs/SaveDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace harbrook {

QString qtNameFilter(const QString& filter)
{
    const qsizetype separator = filter.indexOf(QChar(u'\0'));
    if (separator < 0) return filter;

    QString description = filter.left(separator).trimmed();
    // The description usually repeats the patterns in parentheses; Qt would read those instead.
    if (description.endsWith(u')')) {
        const qsizetype open = description.lastIndexOf(u'(');
        if (open > 0) description = description.left(open).trimmed();
    }
    QStringList patterns;
    for (const QString& pattern : filter.mid(separator + 1).split(u';', Qt::SkipEmptyParts)) {
        const QString trimmed = pattern.trimmed();
        if (!trimmed.isEmpty()) patterns.append(trimmed == u"*.*" ? QStringLiteral("*") : trimmed);
    }
    if (patterns.isEmpty()) patterns.append(QStringLiteral("*"));
    return description % u" (" % patterns.join(u' ') % u')';
}

std::filesystem::path ShowSaveDialog(QWidget* parent, const QString& title, const QString& filter,
                                     const std::filesystem::path& initialFolder, const QString& defaultName)
{
    QFileDialog dialog(parent, title);
    // Qt's own dialog behaves the same on every desktop and is the one the tests can drive.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qtNameFilter(filter));
    if (!initialFolder.empty())
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(initialFolder.native())));
    // Any length is fine here; a name the file system cannot hold keeps the dialog open on Accept.
    dialog.selectFile(defaultName);

    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    return std::filesystem::path(QFile::encodeName(chosen.first()).toStdString());
}

}  // namespace harbrook
