/*
 * Reads and writes the remembered folder through Platform, storing a UTF-8 name as text and any
 * other name as raw bytes, and reading either form back.
 */
#include "app/Settings.h"

#include <QByteArray>
#include <QStringDecoder>

namespace harbrook {
namespace {

bool isValidUtf8(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Stateless makes an incomplete sequence at the end count as an error rather than be held back
    // for more input.
    return !decoder.hasError();
}

}  // namespace

std::optional<std::filesystem::path> readRememberedFolder(Platform& platform)
{
    const std::optional<QVariant> value = platform.readSetting(rememberedFolderKey());
    if (!value) return std::nullopt;
    const QByteArray bytes =
        value->typeId() == QMetaType::QByteArray ? value->toByteArray() : value->toString().toUtf8();
    // An empty value counts as nothing remembered.
    if (bytes.isEmpty()) return std::nullopt;
    return std::filesystem::path(bytes.toStdString());
}

bool storeRememberedFolder(Platform& platform, const std::filesystem::path& folder)
{
    const std::string& bytes = folder.native();
    if (isValidUtf8(bytes)) {
        return platform.writeSetting(rememberedFolderKey(), QString::fromStdString(bytes));
    }
    return platform.writeSetting(rememberedFolderKey(), QByteArray::fromStdString(bytes));
}

}  // namespace harbrook
