// Watches every block the zeroing buffers free while it is alive, and tells whether each one was
// all zeros when it went back to the heap.
#pragma once

#include <cstddef>

namespace launcher_test {

class ZeroingCheck {
public:
    ZeroingCheck();
    ~ZeroingCheck();
    ZeroingCheck(const ZeroingCheck&) = delete;
    ZeroingCheck& operator=(const ZeroingCheck&) = delete;

    // Blocks freed since the check started, and how many of them held a byte other than zero.
    std::size_t freed_blocks() const;
    std::size_t dirty_blocks() const;
    // The size of the largest block freed since the check started.
    std::size_t largest_block() const;
};

}  // namespace launcher_test
