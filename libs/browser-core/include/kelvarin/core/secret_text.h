#pragma once

#include <string>
#include <string_view>

namespace kelvarin::engine {

// Zeroes the string's whole buffer (its capacity), then empties it.
void wipe_string(std::string& text);

// Text that held a password. Every buffer it owned is zeroed before it is
// freed: on destruction, assignment and when moved from.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text);
  SecretText(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace kelvarin::engine
