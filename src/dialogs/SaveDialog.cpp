#include "dialogs/SaveDialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include <climits>

namespace harbrook {

namespace {

// Cuts `text` to the longest start whose encoded form has at most `maxBytes` bytes, never between
// the two halves of a surrogate pair.
QString leadingFit(const QString& text, qsizetype maxBytes)
{
    qsizetype length = text.size();
    while (length > 0 && QFile::encodeName(text.left(length)).size() > maxBytes) {
        --length;
        if (length > 0 && text.at(length).isLowSurrogate() && text.at(length - 1).isHighSurrogate()) --length;
    }
    return text.left(length);
}

}  // namespace

QString fittingFileName(const QString& name, qsizetype maxBytes)
{
    if (QFile::encodeName(name).size() <= maxBytes) return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const qsizetype extensionBytes = QFile::encodeName(extension).size();
    if (extension.isEmpty() || extensionBytes >= maxBytes) return leadingFit(name, maxBytes);
    return leadingFit(name.left(dot), maxBytes - extensionBytes) + extension;
}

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
    // Never the working folder the program happened to be started in.
    dialog.setDirectory(initialFolder.empty() ? QDir::homePath()
                                              : QFile::decodeName(QByteArray::fromStdString(initialFolder.native())));
    // A name the file system cannot hold would grey out Save ("Copy Of " and a long download name).
    dialog.selectFile(fittingFileName(defaultName, NAME_MAX));

    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    return std::filesystem::path(QFile::encodeName(chosen.first()).toStdString());
}

}  // namespace harbrook
