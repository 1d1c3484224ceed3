// icon-gen --check on icon files that differ from the committed one as another CPU's drawing does
// (a channel one step off: a bitmap byte, or pixels inside the PNG, whose bytes then all differ)
// and as a wrong icon does (a visible change, a mask that does not match, a cut file).
#include "support/temp_dir.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kAssets(ZOKA_ASSETS_DIR);

// An icon file's images as its directory lists them: the raw bytes of each.
struct Entry {
    int size = 0;
    QByteArray bytes;
};

std::uint32_t get32(const QByteArray& in, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(in[at + i]);
    return v;
}
void put32(QByteArray& out, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

std::vector<Entry> entries(const QByteArray& ico) {
    std::vector<Entry> out;
    const int count = static_cast<std::uint8_t>(ico[4]);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 6 + 16 * i;
        const int size = static_cast<std::uint8_t>(ico[at]) == 0 ? 256 : static_cast<std::uint8_t>(ico[at]);
        out.push_back({size, ico.mid(get32(ico, at + 12), get32(ico, at + 8))});
    }
    return out;
}

// The same directory with each entry's new bytes, laid out one after the other.
QByteArray rebuilt(const QByteArray& ico, const std::vector<Entry>& images) {
    QByteArray out = ico.left(6 + 16 * static_cast<qsizetype>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const qsizetype at = 6 + 16 * static_cast<qsizetype>(i);
        put32(out, at + 8, static_cast<std::uint32_t>(images[i].bytes.size()));
        put32(out, at + 12, static_cast<std::uint32_t>(out.size()));
        out.append(images[i].bytes);
    }
    return out;
}

Entry& entry_of_size(std::vector<Entry>& images, int size) {
    for (auto& entry : images) {
        if (entry.size == size) return entry;
    }
    ADD_FAILURE() << "no " << size << " image";
    return images.front();
}

// Moves channel CHANNEL (0 blue, 1 green, 2 red) of pixel (X, Y) of a bitmap entry (40-byte
// header, rows bottom-up) STEP values away, up or down, whichever stays within 0..255.
void step_bitmap(Entry& entry, int x, int y, int channel, int step) {
    char& byte = entry.bytes[40 + (static_cast<qsizetype>(entry.size - 1 - y) * entry.size + x) * 4 + channel];
    const int value = static_cast<std::uint8_t>(byte);
    byte = static_cast<char>(value + step <= 255 ? value + step : value - step);
}

// The PNG entry decoded, changed by CHANGE, encoded again.
void edit_png(Entry& entry, const std::function<void(QImage&)>& change) {
    QImage image;
    ASSERT_TRUE(image.loadFromData(entry.bytes, "PNG"));
    image = image.convertToFormat(QImage::Format_ARGB32);
    change(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    entry.bytes = bytes;
}

// Adds STEP to the red channel of the opaque pixels at the given points (kept within 0..255).
void redden(QImage& image, const std::vector<QPoint>& points, int step) {
    for (const QPoint p : points) {
        const QRgb c = image.pixel(p);
        ASSERT_EQ(qAlpha(c), 255);
        const int red = qRed(c) + step <= 255 ? qRed(c) + step : qRed(c) - step;
        image.setPixel(p, qRgba(red, qGreen(c), qBlue(c), 255));
    }
}

struct CheckRun {
    int exit_code = -1;
    std::string error;
};

CheckRun check(const QByteArray& ico) {
    launcher_test::TempDir dir;
    launcher_test::write_file(dir / "icon.ico", std::string_view(ico.constData(), static_cast<std::size_t>(ico.size())));
    const std::string command = std::string(ZOKA_ICON_GEN) + " --background '" +
                                (kAssets / "skin" / "00-background.png").string() + "' --check '" +
                                (dir / "icon.ico").string() + "' 2>'" + (dir / "err").string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, launcher_test::read_file(dir / "err")};
}

TEST(WindowsIconCheck, AcceptsAnotherCpusRoundingAndRefusesWhatShows) {
    const std::string committed_text = launcher_test::read_file(kAssets / "windows" / "zoka-launcher.ico");
    const QByteArray committed(committed_text.data(), static_cast<qsizetype>(committed_text.size()));
    const std::vector<QPoint> six{{120, 128}, {121, 128}, {128, 120}, {128, 121}, {130, 130}, {100, 140}};
    struct Case {
        const char* name;
        std::function<void(std::vector<Entry>&)> change;
        const char* refusal;  // nullptr: accepted
    };
    const std::vector<Case> cases{
        {"16x16 bitmap, one channel one step off",
         [](auto& images) { step_bitmap(entry_of_size(images, 16), 8, 8, 0, 1); }, nullptr},
        {"256x256 PNG, six pixels one step off",
         [&](auto& images) { edit_png(entry_of_size(images, 256), [&](QImage& i) { redden(i, six, 1); }); }, nullptr},
        {"16x16 bitmap, one channel two steps off",
         [](auto& images) { step_bitmap(entry_of_size(images, 16), 8, 8, 1, 2); },
         "its 16x16 image: a channel differs by 2 at pixel (8, 8)"},
        {"256x256 PNG, a patch of another colour",
         [](auto& images) {
             edit_png(entry_of_size(images, 256), [](QImage& i) {
                 std::vector<QPoint> patch;
                 for (int y = 100; y < 110; ++y) {
                     for (int x = 100; x < 110; ++x) patch.emplace_back(x, y);
                 }
                 redden(i, patch, 60);
             });
         },
         "its 256x256 image: a channel differs by 60"},
        {"32x32 bitmap, a mask bit that its alpha does not give",
         [](auto& images) {
             Entry& e = entry_of_size(images, 32);
             e.bytes[40 + 32 * 32 * 4 + 4 * 16] = static_cast<char>(e.bytes[40 + 32 * 32 * 4 + 4 * 16] ^ 0x01);
         },
         "image 3 (32x32): its header or mask is not what its pixels give"},
        {"the 48x48 bitmap cut short",
         [](auto& images) { entry_of_size(images, 48).bytes.chop(1000); },
         "image 4 (48x48): the bitmap is shorter than its pixels"},
    };
    for (const Case& c : cases) {
        std::vector<Entry> images = entries(committed);
        c.change(images);
        const QByteArray changed = rebuilt(committed, images);
        ASSERT_NE(changed, committed) << c.name;
        const CheckRun run = check(changed);
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.error;
        } else {
            EXPECT_EQ(run.exit_code, 1) << c.name;
            EXPECT_NE(run.error.find(c.refusal), std::string::npos) << c.name << ": " << run.error;
            EXPECT_NE(run.error.find("regenerate it"), std::string::npos) << c.name << ": " << run.error;
        }
    }
}

}  // namespace
