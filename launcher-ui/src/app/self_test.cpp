/*
 * Runs the windowless start-up checks in a fixed order and reports the first one that fails.
 * `self_test_failure` returns at the first failure with its message, so later checks never run
 * after one fails. `run_self_test` passes in the compiled-in root text and turns the result into
 * an exit code, printing only on failure.
 */
#include "app/self_test.hpp"

#include "app/startup_context.hpp"
#include "error.hpp"
#include "records/signed_metadata.hpp"
#include "settings.hpp"
#include "tasks/update_tasks.hpp"
#include "trust/root.hpp"

#include <zoka/embedded_root.hpp>

#include <fmt/format.h>

#include <cstdio>

namespace launcher_ui {

using namespace launcher_core;

namespace {
// Finishes at once, so running it through `block_on` shows the runtime can drive a coroutine to
// its end.
asio::awaitable<int> empty_task() { co_return 0; }
}  // namespace

std::optional<std::string> self_test_failure(const LaunchOptions& options, const std::filesystem::path& settings_path,
                                             std::string_view root_json) {
    if (const auto& expected = options.expect_launcher_version) {
        // An argument that did not parse is kept as its error text and reported before any
        // comparison.
        if (!expected->has_value()) {
            return fmt::format("invalid {} argument: {}", "--expect-launcher-version", expected->error());
        }
        if (**expected != kLauncherVersion) {
            return fmt::format("compiled launcher version ({}) does not match expected version ({})", kLauncherVersion,
                               **expected);
        }
    }
    // The settings are read only to see whether they load; the result is dropped and no built-in
    // mirrors are attached.
    if (auto settings = LauncherSettings::load(settings_path); !settings) {
        return fmt::format("settings load failed: {}", core_error_to_string(settings.error()));
    }
    auto root = SignedEnvelope::from_json(root_json);
    if (!root) return std::string("release build is missing embedded root trust JSON");
    if (auto verified = load_trusted_root(*root); !verified) {
        return fmt::format("embedded root self-verification failed: {}", core_error_to_string(verified.error()));
    }
    // Built with the default blocking-thread count; the shared runtime is released when this
    // function returns.
    auto runtime = build_runtime();
    if (!runtime) return fmt::format("failed to build the async runtime: {}", runtime.error());
    (*runtime)->block_on(empty_task());
    return std::nullopt;
}

int run_self_test(const LaunchOptions& options, const std::filesystem::path& settings_path) {
    // The root text is a parameter of `self_test_failure`, so it can be checked with other text
    // than the compiled-in one.
    auto failure = self_test_failure(options, settings_path, kEmbeddedRootJson);
    if (!failure) return 0;
    std::fputs(fmt::format("self-test failed: {}\n", *failure).c_str(), stderr);
    return 1;
}

}  // namespace launcher_ui
