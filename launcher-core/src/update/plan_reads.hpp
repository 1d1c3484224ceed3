// Reading the installed tree for a plan on several threads: what stands at each release file's
// place, and the digests of the files judging must hash, handed back in planning order so that
// judging, its first error and its progress reports keep that order.
#pragma once

#include "crypto.hpp"
#include "error.hpp"
#include "platform/file_info.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace launcher_core {

// Planning reads installed files on at most this many threads.
inline constexpr std::size_t kPlanReadThreads = 4;

// What stands at each place of a plan.
struct Places {
    // Per place: the attributes of what stands there, read without following a link (a link
    // fails the examination instead); none when nothing is there.
    std::vector<std::optional<platform::FileInfo>> found;
    // The first place, in order, that `safe_join` refuses or that cannot be examined, and its
    // error; the number of places and none when every place was examined. What was found at
    // places after it does not count.
    std::size_t failed_at = 0;
    std::optional<CoreError> error;
};

// Examines `count` places under `install_root` with the guarantee of `safe_join` on several
// threads while the caller goes on; each thread examines a folder once (see `SafeJoiner`).
// `rel_of(i, rel)` appends the install-relative path of place `i`, as the release spells it, to
// `rel`; it is called from those threads.
class PlaceExamination {
public:
    using RelOf = std::function<void(std::size_t index, std::string& rel)>;

    PlaceExamination(std::filesystem::path install_root, std::size_t count, RelOf rel_of);
    // Stops handing out places and waits for the threads.
    ~PlaceExamination();
    PlaceExamination(const PlaceExamination&) = delete;
    PlaceExamination& operator=(const PlaceExamination&) = delete;

    // Waits for every place (up to the first failure) and gives what was found. Call once.
    Places finish();

private:
    void run();
    void record_failure(std::size_t index, CoreError error);

    std::filesystem::path root_;
    std::size_t count_;
    RelOf rel_of_;
    Places places_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> failed_at_;
    std::mutex failure_mutex_;
    std::vector<std::jthread> threads_;
};

// Hashes `count` files (`path_of(i)` names file `i`; called from other threads) on several
// threads and hands the results of `hash_file` back in order. Files are started in order and at
// most a few dozen results wait to be taken, so the memory held stays small however far the
// hashing runs ahead of the caller.
class OrderedHashing {
public:
    using PathOf = std::function<std::filesystem::path(std::size_t index)>;

    OrderedHashing(std::size_t count, PathOf path_of);
    // Starts no further file and waits for the threads.
    ~OrderedHashing();
    OrderedHashing(const OrderedHashing&) = delete;
    OrderedHashing& operator=(const OrderedHashing&) = delete;

    // The result for the next file in order, once it is ready. At most `count` calls.
    Result<FileHashes> take();

private:
    void run();

    std::size_t count_;
    PathOf path_of_;
    std::vector<std::optional<Result<FileHashes>>> ready_;  // result of file i at i % size
    std::size_t next_ = 0;                                   // next file to start
    std::size_t taken_ = 0;                                  // files taken by the caller
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable result_ready_;
    std::condition_variable room_;
    std::vector<std::jthread> threads_;
};

}  // namespace launcher_core
