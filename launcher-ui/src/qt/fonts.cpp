/*
 * Registers the two fonts embedded as Qt resources with the application's font database, in order,
 * and stops at the first failure, returning its error text. The bytes are wrapped with
 * `fromRawData`, which does not copy them.
 */
#include "qt/fonts.hpp"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>

namespace launcher_ui {
namespace {

std::optional<QString> register_font(const QString& path) {
    QResource resource(path);
    if (!resource.isValid()) return QStringLiteral("%1 is not embedded").arg(path);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                                     static_cast<qsizetype>(resource.size()));
    if (QFontDatabase::addApplicationFontFromData(bytes) < 0) {
        return QStringLiteral("%1 could not be loaded").arg(path);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> register_embedded_fonts() {
    for (const char* path : {":/fonts/Charm-Bold.ttf", ":/fonts/BeVietnamPro-Medium.ttf"}) {
        // A failure on Charm returns at once, so Be Vietnam Pro is then never registered.
        if (auto error = register_font(QString::fromLatin1(path))) return error;
    }
    return std::nullopt;
}

}  // namespace launcher_ui
