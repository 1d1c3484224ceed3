/*
 * Stores the host's subscriptions and queued events as weak pointers, so a field or a subscription
 * token that has been destroyed is skipped. Nothing is reference-counted forever this way. Queued
 * events wait until flush_effects and then go to every live subscription of the field that emitted
 * them. The focus is also held weakly, so destroying the focused field clears the focus.
 */
#include "text_field/field_host.hpp"

#include "text_field/text_field.hpp"

#include <algorithm>
#include <utility>

namespace launcher_ui {

namespace {

// Two pointers refer to the same object when they share an owner, meaning neither owner_before
// orders one ahead of the other.
template <class A, class B>
bool same_object(const std::weak_ptr<A>& a, const std::shared_ptr<B>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<void> TextFieldHost::subscribe(const std::shared_ptr<TextField>& field, Handler handler) {
    auto token = std::make_shared<Handler>(std::move(handler));
    // Dead subscriptions are pruned on each new subscribe, so dropped tokens don't pile up.
    std::erase_if(subscriptions_, [](const Subscription& s) { return s.field.expired() || s.handler.expired(); });
    subscriptions_.push_back({field, token});
    return token;
}

void TextFieldHost::queue_event(const TextField& field, TextFieldEvent event) {
    // weak_from_this requires the field to be owned by a shared_ptr. If the field dies before the
    // flush, its events are dropped.
    pending_.push_back({field.weak_from_this(), event});
}

void TextFieldHost::flush_effects() {
    // Handlers may emit again; those events are delivered in this same flush, after the others.
    while (!pending_.empty()) {
        // Swapping the queue out sends events that handlers emit into a fresh queue, which the
        // next pass of the loop delivers.
        std::vector<Pending> batch;
        batch.swap(pending_);
        for (const Pending& pending : batch) {
            const auto emitter = pending.field.lock();
            if (!emitter) continue;
            // A copy is iterated because a handler may subscribe and reallocate subscriptions_.
            const std::vector<Subscription> current = subscriptions_;
            for (const Subscription& subscription : current) {
                if (!same_object(subscription.field, emitter)) continue;
                if (const auto handler = subscription.handler.lock()) (*handler)(pending.event);
            }
        }
    }
}

void TextFieldHost::focus(const std::shared_ptr<TextField>& field) {
    const auto previous = focused_.lock();
    // Refocusing the same field does nothing: it causes no repaint and no callback.
    if (previous == field) return;
    focused_ = field;
    if (previous) notify_changed(*previous);
    if (field) notify_changed(*field);
    if (on_focus_changed) on_focus_changed();
}

void TextFieldHost::blur() { focus(nullptr); }

bool TextFieldHost::is_focused(const TextField& field) const { return focused_.lock().get() == &field; }

}  // namespace launcher_ui
