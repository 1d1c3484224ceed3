// What a file's contents do the same way on every system; reading and the memory behind them
// are each system's own.
#include "platform/file_contents.hpp"

#include <utility>

namespace launcher_core::platform {

FileContents::FileContents(FileContents&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileContents& FileContents::operator=(FileContents&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

FileContents::~FileContents() { release(); }

}  // namespace launcher_core::platform
