// The worker-to-UI channel: an unbounded queue with any number of sending ends and one
// receiving end. Sending never blocks; once the receiver is gone a send is dropped, because a
// worker outliving the view has nobody left to tell.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace launcher_ui {

namespace channel_detail {
template <class T>
struct Shared {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
public:
    Sender() = default;  // connected to nothing: every send is dropped
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    // False when the receiver is gone (the value is dropped); callers ignore it.
    bool send(T value) const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive) return false;
        shared_->queue.push_back(std::move(value));
        return true;
    }

private:
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        shared_ = std::move(other.shared_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The oldest queued value, or none when the queue is empty.
    std::optional<T> try_receive() {
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    // Every queued value, oldest first.
    std::vector<T> drain() {
        std::vector<T> out;
        while (auto value = try_receive()) out.push_back(std::move(*value));
        return out;
    }

    Sender<T> sender() const { return Sender<T>(shared_); }

private:
    void close() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
        }
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace launcher_ui
