#include "qt/skin_images.hpp"

#include <QDir>
#include <QResource>
#include <QString>

namespace launcher_ui {
namespace {

QByteArray wrap_resource(const QString& path) {
    QResource resource(path);
    if (!resource.isValid()) return {};
    // Embedded without compression, so the bytes can be used where they lie.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size()));
}

}  // namespace

SkinImages::SkinImages() {
    // Image files are named "NN-role.png" by their index.
    const QStringList names = QDir(QStringLiteral(":/skin")).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        bool ok = false;
        const int index = name.left(2).toInt(&ok);
        if (ok && index >= 0 && static_cast<std::size_t>(index) < kSkinImageCount) {
            png_[static_cast<std::size_t>(index)] = wrap_resource(QStringLiteral(":/skin/") + name);
        }
    }
}

const QImage& SkinImages::image(std::size_t index) const {
    if (!decoded_done_.at(index)) {
        decoded_[index].loadFromData(png_[index], "PNG");
        decoded_done_[index] = true;
    }
    return decoded_[index];
}

std::size_t SkinImages::decoded_count() const {
    std::size_t count = 0;
    for (bool done : decoded_done_) count += done ? 1 : 0;
    return count;
}

const SkinImages& skin_images() {
    static const SkinImages images;  // thread-safe one-time initialisation
    return images;
}

std::span<const std::uint8_t> window_shape_table() {
    static const QByteArray table = wrap_resource(QStringLiteral(":/skin/window_shape.bin"));
    return {reinterpret_cast<const std::uint8_t*>(table.constData()), static_cast<std::size_t>(table.size())};
}

}  // namespace launcher_ui
