// Memory for secrets: a byte buffer and a string whose storage is overwritten with zeros whenever
// it is given back, on release and on every reallocation alike.
//
// Both keep their bytes in one heap block obtained through `ZeroingAllocator`; neither has a
// small-string buffer inside the object, so no short secret ever sits where the wipe cannot reach.
// Copies are secrets too (they get their own zeroing block). Moving hands the block over without
// copying it. What a caller copies out through `view()` or `data()` is the caller's to protect.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// Overwrites `size` bytes at `block` with zeros in a way the compiler may not drop.
void wipe_memory(void* block, std::size_t size) noexcept;

// Overwrites the whole storage of a std::string with zeros (its unused capacity and a
// small-string buffer included) and leaves it empty. For the few places where a library hands
// a secret back in a std::string; the string's earlier, outgrown storage is out of reach.
void wipe_string(std::string& text) noexcept;

namespace secret_detail {
void release_block(void* block, std::size_t size) noexcept;  // wipe, show to the hook, free
}  // namespace secret_detail

// A standard allocator that wipes every block it frees. Stateless: all instances are equal.
template <class T>
struct ZeroingAllocator {
    using value_type = T;

    ZeroingAllocator() = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { secret_detail::release_block(block, n * sizeof(T)); }

    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

// Secret bytes: a device token, a ticket key, an unsealed plaintext.
class SecretBytes {
public:
    SecretBytes() = default;
    // `size` zero bytes.
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::span<std::uint8_t> span() noexcept { return bytes_; }
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }
    // The bytes as text, for readers and writers that take text.
    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
    auto begin() const noexcept { return bytes_.begin(); }
    auto end() const noexcept { return bytes_.end(); }

    // Shrinking keeps the block (the bytes past the end are wiped with it later); growing moves
    // to a new block and wipes the old one.
    void resize(std::size_t size) { bytes_.resize(size); }
    // Room for `capacity` bytes without a further move; the same wipe as `resize` when it moves.
    void reserve(std::size_t capacity) { bytes_.reserve(capacity); }
    std::size_t capacity() const noexcept { return bytes_.capacity(); }

    bool operator==(const SecretBytes&) const = default;

private:
    std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>> bytes_;
};

// Secret text: a password, a hex form of a token, a serialised body that holds them.
class SecretString {
public:
    SecretString() = default;
    SecretString(std::string_view text) : chars_(text.begin(), text.end()) {}  // NOLINT: a copy in
    SecretString(const char* text) : SecretString(std::string_view(text)) {}   // NOLINT
    SecretString(const std::string& text) : SecretString(std::string_view(text)) {}  // NOLINT

    std::string_view view() const noexcept { return {chars_.data(), chars_.size()}; }
    const char* data() const noexcept { return chars_.data(); }
    char* data() noexcept { return chars_.data(); }
    std::size_t size() const noexcept { return chars_.size(); }
    bool empty() const noexcept { return chars_.empty(); }
    auto begin() const noexcept { return chars_.begin(); }
    auto end() const noexcept { return chars_.end(); }

    void reserve(std::size_t capacity) { chars_.reserve(capacity); }
    void clear() noexcept { chars_.clear(); }
    void assign(std::string_view text) { chars_.assign(text.begin(), text.end()); }
    void append(std::string_view text) { chars_.insert(chars_.end(), text.begin(), text.end()); }
    void push_back(char c) { chars_.push_back(c); }

    bool operator==(const SecretString& other) const noexcept { return view() == other.view(); }
    bool operator==(std::string_view other) const noexcept { return view() == other; }
    bool operator==(const char* other) const noexcept { return view() == other; }
    bool operator==(const std::string& other) const noexcept { return view() == other; }

private:
    std::vector<char, ZeroingAllocator<char>> chars_;
};

}  // namespace launcher_core
