// Google sign-in: the authorization code flow with PKCE (S256) through the system browser and a
// loopback redirect. The attempt listens on 127.0.0.1, hands the authorization URL to its caller
// to open, waits for the browser's redirect, answers it with a small page, and gives the code,
// the verifier, the redirect address and the nonce to the website, whose reply is the session.
//
// The launcher never redeems the code itself; the website does. The verifier, state and nonce
// are zeroing strings owned by the attempt; so are the code and the hex device id it sends.
#pragma once

#include "account/site_client.hpp"
#include "account/store.hpp"
#include "account/tasks.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace launcher_core {

// Raised by the window to end a waiting attempt; shared between the card and the attempt.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The bounds of one attempt. The defaults are the product's; tests pass shorter ones.
struct GoogleSigninLimits {
    static constexpr std::chrono::milliseconds kWait{180'000};       // for the browser's redirect
    static constexpr std::chrono::milliseconds kConnection{5'000};   // to read one request head
    static constexpr std::chrono::milliseconds kSlice{100};          // between looks at the cancel flag
    static constexpr std::size_t kMaxStrayRequests = 15;            // answered and tolerated

    std::chrono::milliseconds wait = kWait;
    std::chrono::milliseconds connection = kConnection;
    std::chrono::milliseconds slice = kSlice;
    std::size_t max_stray_requests = kMaxStrayRequests;
};

// Google's authorization endpoint as compiled in: fixed in release builds; test and demo builds
// may point it at a stand-in.
std::string_view google_authorization_endpoint();

// Hands the authorization URL to whoever opens the browser. Called at most once, only after the
// listener is up.
using OpenUrlCallback = std::function<void(std::string url)>;

// One attempt, start to end; always returns the store inside a `GoogleSignedIn` outcome.
// - An invalid client id: `BadAnswer`, nothing opened.
// - No loopback listener (or a port below 1024): `GoogleFailed`, nothing opened.
// - While waiting: `GoogleCancelled` once `cancel` is raised (seen within one slice),
//   `GoogleTimeout` after `limits.wait`, `GoogleFailed` on an accept error (a connection the
//   peer reset before it was taken is a stray request instead), a missing or malformed code
//   beside our state, or one stray request more than tolerated; `GoogleCancelled` for an
//   "error" redirect carrying our state. A callback with a wrong or missing state is a stray
//   request: only the browser we sent knows the state.
// - With a code the listener is closed, then the website's answer decides: its error, or the
//   new session, saved (a failed save is `Storage` and the store holds the session all the same).
// Cancel is looked at only while waiting; a running exchange ends with its own outcome.
asio::awaitable<AccountResult> google_signin_attempt(std::string client_id, SiteClient client, AccountStore store,
                                                     CancelFlag cancel, OpenUrlCallback open_url,
                                                     GoogleSigninLimits limits = {});

}  // namespace launcher_core
