#include "update/plan_reads.hpp"

#include "fs/safe_join.hpp"
#include "runtime/threads.hpp"

#include <algorithm>
#include <system_error>

namespace launcher_core {
namespace {

// Places a thread takes at a time: fewer handovers, and one joiner sees a folder's files together.
constexpr std::size_t kPlacesPerTake = 64;
// Hash results that may wait to be taken.
constexpr std::size_t kHashesAhead = 32;

}  // namespace

PlaceExamination::PlaceExamination(std::filesystem::path install_root, std::size_t count, RelOf rel_of)
    : root_(std::move(install_root)), count_(count), rel_of_(std::move(rel_of)), failed_at_(count) {
    places_.found.resize(count);
    // A single thread's worth of places is examined by `finish` on the caller's thread.
    const std::size_t threads = useful_threads(kPlanReadThreads, (count + kPlacesPerTake - 1) / kPlacesPerTake);
    if (threads > 1) threads_ = start_threads(threads, [this] { run(); });
}

PlaceExamination::~PlaceExamination() {
    next_.store(count_);
    threads_.clear();
}

Places PlaceExamination::finish() {
    if (threads_.empty()) {
        run();
    } else {
        threads_.clear();
    }
    places_.failed_at = failed_at_.load();
    return std::move(places_);
}

void PlaceExamination::run() {
    SafeJoiner joiner(root_);
    std::string rel;
    for (;;) {
        const std::size_t begin = next_.fetch_add(kPlacesPerTake);
        if (begin >= count_) return;
        const std::size_t end = std::min(begin + kPlacesPerTake, count_);
        for (std::size_t i = begin; i < end; ++i) {
            // Nothing after the first failure is needed.
            if (i >= failed_at_.load()) return;
            rel.clear();
            rel_of_(i, rel);
            auto entry = joiner.examine(rel);
            if (!entry) {
                record_failure(i, std::move(entry.error()));
                return;
            }
            places_.found[i] = entry->info;
        }
    }
}

void PlaceExamination::record_failure(std::size_t index, CoreError error) {
    std::lock_guard lock(failure_mutex_);
    if (index >= failed_at_.load()) return;
    failed_at_.store(index);
    places_.error = std::move(error);
}

OrderedHashing::OrderedHashing(std::size_t count, PathOf path_of)
    : count_(count), path_of_(std::move(path_of)), ready_(std::min(count, kHashesAhead)) {
    // A single file is hashed by `take` on the caller's thread.
    const std::size_t threads = useful_threads(kPlanReadThreads, count);
    if (threads > 1) threads_ = start_threads(threads, [this] { run(); });
}

OrderedHashing::~OrderedHashing() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    threads_.clear();
}

Result<FileHashes> OrderedHashing::take() {
    if (threads_.empty()) return hash_file(path_of_(taken_++));
    std::unique_lock lock(mutex_);
    auto& slot = ready_[taken_ % ready_.size()];
    result_ready_.wait(lock, [&slot] { return slot.has_value(); });
    Result<FileHashes> result = std::move(*slot);
    slot.reset();
    ++taken_;
    lock.unlock();
    room_.notify_all();
    return result;
}

void OrderedHashing::run() {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            // File i may start once the result at its slot, that of file i - size, was taken.
            room_.wait(lock, [this] { return stop_ || next_ == count_ || next_ < taken_ + ready_.size(); });
            if (stop_ || next_ == count_) return;
            index = next_++;
        }
        auto result = hash_file(path_of_(index));
        {
            std::lock_guard lock(mutex_);
            ready_[index % ready_.size()] = std::move(result);
        }
        result_ready_.notify_one();
    }
}

}  // namespace launcher_core
