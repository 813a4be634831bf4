#pragma once

// Buffers for passwords and key material: every byte they ever held is
// zeroed before the memory goes back to the allocator, including the
// short-string buffer inside a text and the old block of a grown one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::vault {

// Zeroes with writes the optimiser cannot drop.
void secure_zero(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Zeroes the spare capacity, then the content, and frees the block.
void wipe_bytes(SecretBytes& bytes) noexcept;

// A text that holds a password. Moving from one leaves the source zeroed.
class SecretText {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text.data(), text.size()) {}
  SecretText(const SecretText& other) = default;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void reserve(std::size_t n) { text_.reserve(n); }
  void push_back(char c) { text_.push_back(c); }
  void append(std::string_view s) { text_.append(s.data(), s.size()); }
  // Zeroes the whole buffer (inline or allocated) and empties the text.
  void wipe() noexcept {
    secure_zero(text_.data(), text_.capacity());
    text_.clear();
  }
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }

 private:
  Storage text_;
};

// The vault key: 32 bytes, zeroed when this copy ends.
struct VaultKey {
  std::array<std::uint8_t, 32> bytes{};
  VaultKey() = default;
  VaultKey(const VaultKey&) = default;
  VaultKey& operator=(const VaultKey&) = default;
  ~VaultKey() { secure_zero(bytes.data(), bytes.size()); }
};

}  // namespace kelvarin::vault
