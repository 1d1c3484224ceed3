// A card fixture with the fake website behind it, for the tests that run the card's real tasks:
// the site, the runtime the tasks run on, and the account file as the requests leave it.
#pragma once

#include "account/hex32.hpp"
#include "account_card_fixture.hpp"
#include "fake_site.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace launcher_view_test {

class AccountSiteFixture : public AccountCardFixture {
public:
    // The card's tasks run on the runtime for real; the other seams still record.
    void run_tasks(LauncherViewInit& in) const {
        in.runtime = runtime;
        in.seams.spawn_task = nullptr;
    }

    // The store signed in as "alice" with a session the site knows.
    AccountStore signed_in_store() {
        AccountStore store = fresh_store();
        const auto device = hex32_encode(std::span<const std::uint8_t, 32>(store.device_id().data(), 32));
        const std::string token = site.open_session("alice", std::string(device.view()));
        EXPECT_TRUE(store.save(AccountSession{"alice", std::nullopt, *hex32_decode(token), 7}));
        return store;
    }

    std::optional<SessionSummary> session_on_disk() {
        auto store = AccountStore::load(root());
        EXPECT_TRUE(store);
        return store ? store->session() : std::nullopt;
    }

    // Runs pump ticks, and `after_tick` after each, until `done`; a minute at the most.
    static void tick_until(LauncherView& view, const std::function<bool()>& done,
                           const std::function<void()>& after_tick = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << view.account.notice.value_or("");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pump_tick(view);
            if (after_tick) after_tick();
        }
    }

    launcher_test::FakeSite site;
    std::shared_ptr<runtime::Runtime> runtime = std::make_shared<runtime::Runtime>();
};

}  // namespace launcher_view_test
