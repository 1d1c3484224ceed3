#include "qt/skin_images.hpp"

#include <QDir>
#include <QResource>
#include <QString>

#include <condition_variable>
#include <utility>

namespace launcher_ui {
namespace {

QByteArray wrap_resource(const QString& path) {
    QResource resource(path);
    if (!resource.isValid()) return {};
    // Embedded without compression, so the bytes can be used where they lie.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size()));
}

// The background made ahead for a window's first frame: one at a time, each taken once.
struct PreparedBackground {
    enum class State { NotAsked, Queued, Running, Done, Taken };
    std::mutex mutex;
    std::condition_variable finished;
    State state = State::NotAsked;
    QSize size;
    QImage image;
};

PreparedBackground& prepared_background() {
    static PreparedBackground prepared;
    return prepared;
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
    std::call_once(decode_once_.at(index), [this, index] {
        decoded_[index].loadFromData(png_[index], "PNG");
        decoded_done_[index] = true;
    });
    return decoded_[index];
}

std::size_t SkinImages::decoded_count() const {
    std::size_t count = 0;
    for (const auto& done : decoded_done_) count += done ? 1 : 0;
    return count;
}

const SkinImages& skin_images() {
    static const SkinImages images;  // thread-safe one-time initialisation
    return images;
}

QImage opaque_background_image(QSize device_size) {
    const QImage& image = skin_images().image(kBackgroundImage);
    // Premultiplied, as a pixmap made from it holds it. Laid over black, a premultiplied pixel
    // keeps its colour and becomes opaque: its alpha is set, in place, instead of blending it
    // onto a third image.
    QImage composed = (image.size() == device_size
                           ? image
                           : image.scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (composed.isNull()) {
        composed = QImage(device_size, QImage::Format_RGB32);
        composed.fill(Qt::black);
        return composed;
    }
    for (int y = 0; y < composed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(composed.scanLine(y));
        for (int x = 0; x < composed.width(); ++x) line[x] |= 0xFF000000U;
    }
    composed.reinterpretAsFormat(QImage::Format_RGB32);
    return composed;
}

void prepare_opaque_background(QSize device_size, const std::function<void(std::function<void()>)>& run) {
    PreparedBackground& prepared = prepared_background();
    {
        const std::lock_guard lock(prepared.mutex);
        // One asked for and not taken yet is the one the window opening now will take.
        if (prepared.state != PreparedBackground::State::NotAsked && prepared.state != PreparedBackground::State::Taken) {
            return;
        }
        prepared.state = PreparedBackground::State::Queued;
        prepared.size = device_size;
    }
    run([device_size] {
        PreparedBackground& job = prepared_background();
        {
            const std::lock_guard lock(job.mutex);
            if (job.state != PreparedBackground::State::Queued) return;
            job.state = PreparedBackground::State::Running;
        }
        QImage image = opaque_background_image(device_size);
        {
            const std::lock_guard lock(job.mutex);
            // Not wanted any more (another size was asked for): dropped.
            if (job.state != PreparedBackground::State::Running) return;
            job.image = std::move(image);
            job.state = PreparedBackground::State::Done;
        }
        job.finished.notify_all();
        // The buttons next, most of which the same frame shows: small, but each decode is time
        // the first paint does not spend.
        for (std::size_t index = 0; index < kSkinImageCount; ++index) (void)skin_images().image(index);
    });
}

std::optional<QImage> take_prepared_background(QSize device_size) {
    using State = PreparedBackground::State;
    PreparedBackground& prepared = prepared_background();
    std::unique_lock lock(prepared.mutex);
    switch (prepared.state) {
        case State::NotAsked:
        case State::Taken: return std::nullopt;
        case State::Queued:
            // Not started: the caller makes it now, sooner than the job would.
            prepared.state = State::Taken;
            return std::nullopt;
        case State::Running:
        case State::Done: break;
    }
    if (prepared.size != device_size) {
        prepared.state = State::Taken;
        prepared.image = QImage();
        return std::nullopt;
    }
    prepared.finished.wait(lock, [&prepared] { return prepared.state == State::Done; });
    prepared.state = State::Taken;
    return std::exchange(prepared.image, QImage());
}

std::span<const std::uint8_t> window_shape_table() {
    static const QByteArray table = wrap_resource(QStringLiteral(":/skin/window_shape.bin"));
    return {reinterpret_cast<const std::uint8_t*>(table.constData()), static_cast<std::size_t>(table.size())};
}

}  // namespace launcher_ui
