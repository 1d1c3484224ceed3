// What the window gives its text fields: the keyboard focus (at most one field holds it), the
// queue of the fields' pending events with their subscriptions, the clipboard, and the repaint
// request a field makes when it changed.
//
// Events are not delivered while they are emitted: they wait in the queue until the window
// flushes it after the input event that raised them, so a subscriber may change, clear or
// refocus the very field that emitted one.
#pragma once

#include "secret.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace launcher_ui {

class TextField;

// What a field emits to its subscribers; nothing else is carried.
enum class TextFieldEvent : std::uint8_t {
    Submit = 0,  // enter
    Next = 1,    // tab
};

// The system clipboard as plain text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The current item's text; none when there is no item or it holds no text.
    virtual std::optional<launcher_core::SecretString> read_text() = 0;
    virtual void write_text(std::string_view text) = 0;
};

class TextFieldHost {
public:
    using Handler = std::function<void(TextFieldEvent)>;

    // Delivers `handler` every event `field` emits, for as long as both the field and the
    // returned token live. Drop the token to end the subscription.
    [[nodiscard]] std::shared_ptr<void> subscribe(const std::shared_ptr<TextField>& field, Handler handler);
    // Queues an event of `field` for the next flush.
    void queue_event(const TextField& field, TextFieldEvent event);
    // Delivers the queued events in order, including those the handlers emit meanwhile.
    void flush_effects();
    bool has_pending_effects() const { return !pending_.empty(); }

    // Moves the keyboard focus; the field that lost it and the one that gained it repaint.
    void focus(const std::shared_ptr<TextField>& field);
    void blur();
    std::shared_ptr<TextField> focused() const { return focused_.lock(); }
    bool is_focused(const TextField& field) const;

    // A field asks to be painted again; empty: nobody listens.
    std::function<void(TextField&)> on_changed;
    // Called after the focus moved (the Qt layer refreshes the input method there).
    std::function<void()> on_focus_changed;
    // Empty: copy and paste do nothing.
    std::shared_ptr<Clipboard> clipboard;

    void notify_changed(TextField& field) {
        if (on_changed) on_changed(field);
    }

private:
    struct Subscription {
        std::weak_ptr<TextField> field;
        std::weak_ptr<Handler> handler;
    };
    struct Pending {
        std::weak_ptr<const TextField> field;
        TextFieldEvent event;
    };

    std::vector<Subscription> subscriptions_;
    std::vector<Pending> pending_;
    std::weak_ptr<TextField> focused_;
};

}  // namespace launcher_ui
