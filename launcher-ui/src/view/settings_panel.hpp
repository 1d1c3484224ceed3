// The settings panel of the main card and the broken-settings card. The panel edits the view's
// settings in place; closing it without saving puts back the copy taken when it opened, and
// only "Lưu" writes the settings file. The broken-settings card shows the file in the explorer
// or resets it to the defaults, which also takes the start-up steps that broken settings
// skipped (instance lock, recovery, installed state).
//
// The `click_*` functions are the click operations of the panel's and the card's buttons: each
// redraws the view when its button changes what the window shows.
#pragma once

#include "view/launcher_view.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace launcher_ui {

// Keeps a copy of the settings (replacing an older one) and shows the panel.
void open_settings_panel(LauncherView& view);

// Puts the copy taken at opening back in place of the settings, when there is one, and hides
// the panel.
void close_settings_panel(LauncherView& view);

// The speed limit after one press of "Đổi": none, 10 MiB/s, 25 MiB/s, 50 MiB/s, none again; a
// value from the file goes on from the step whose range holds it (5 MiB/s goes to 25 MiB/s).
std::optional<std::uint64_t> next_speed_limit(std::optional<std::uint64_t> current);

// Where a reset keeps the old settings file: the same path with the extension "toml.broken"
// ("launcher.toml" and "launcher" both give "launcher.toml.broken").
std::filesystem::path broken_settings_path(const std::filesystem::path& settings_path);

// Sets the classic client and writes the settings file. Success: "Đã lưu cài đặt." and the panel
// closes with the edits kept. Failure: the panel stays open with the edits and the backup; the
// stage becomes `Failed`, except while a check or an update runs, which keeps its stage (so
// Start and Repair stay disabled) and gets the message in the status, the details in the log.
void save_settings(LauncherView& view);

// Moves the unreadable settings file aside, writes the defaults, takes the default install
// root's lock and hands the recovery of an unfinished transaction there, and the reading of the
// installed state, to a task (`start_recovery`). A failure before the lock is taken keeps the
// broken-settings card and the view's settings; a file the defaults could not replace is put
// back. Does nothing when the settings are readable.
void reset_settings(LauncherView& view);

void click_open_install_folder(LauncherView& view);
void click_cycle_speed_limit(LauncherView& view);
void click_toggle_offline_play(LauncherView& view);
void click_close_settings(LauncherView& view);
void click_save_settings(LauncherView& view);
// The settings file selected in its folder, or its folder (the explorer's start place when the
// path names no folder) when the file is missing.
void click_show_settings_file(LauncherView& view);
void click_reset_settings(LauncherView& view);

}  // namespace launcher_ui
