// Draws the launcher's skin into a folder: the 31 PNG images and the window outline table.
//
//   skin-gen --out DIR --body-font FILE --display-font FILE [--contact-sheet FILE]
//
// The outputs are committed under assets/skin/; CI regenerates them and compares.
#include "silhouette.hpp"
#include "skin_art.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string out, body_font, display_font, contact_sheet;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--out") out = value;
        else if (flag == "--body-font") body_font = value;
        else if (flag == "--display-font") display_font = value;
        else if (flag == "--contact-sheet") contact_sheet = value;
        else {
            std::fprintf(stderr, "skin-gen: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (out.empty() || body_font.empty() || display_font.empty()) {
        std::fprintf(stderr, "usage: skin-gen --out DIR --body-font FILE --display-font FILE [--contact-sheet FILE]\n");
        return 2;
    }
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!skin_gen::load_fonts(QString::fromStdString(body_font), QString::fromStdString(display_font))) {
        std::fprintf(stderr, "skin-gen: cannot load the fonts\n");
        return 1;
    }
    std::filesystem::create_directories(out);
    const auto images = skin_gen::draw_skin();
    for (const auto& named : images) {
        const auto path = std::filesystem::path(out) / named.file_name;
        if (!named.image.save(QString::fromStdString(path.string()), "PNG")) {
            std::fprintf(stderr, "skin-gen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const auto table = skin_gen::encode_shape_table();
    std::ofstream file(std::filesystem::path(out) / "window_shape.bin", std::ios::binary);
    file.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    if (!file) {
        std::fprintf(stderr, "skin-gen: cannot write window_shape.bin\n");
        return 1;
    }
    if (!contact_sheet.empty() && !skin_gen::draw_contact_sheet(images).save(QString::fromStdString(contact_sheet), "PNG")) {
        std::fprintf(stderr, "skin-gen: cannot write %s\n", contact_sheet.c_str());
        return 1;
    }
    return 0;
}
