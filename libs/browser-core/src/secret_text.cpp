#include "kelvarin/core/secret_text.h"

#include <string.h>

namespace kelvarin::engine {

void wipe_string(std::string& text) {
  // capacity() excludes the terminator's slot, which is part of the buffer.
  explicit_bzero(text.data(), text.capacity() + 1);
  text.clear();
}

SecretText::SecretText(std::string text) : text_(std::move(text)) { wipe_string(text); }

SecretText::SecretText(const SecretText& other) : text_(other.text_) {}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  // A short text lives inside the string object and is copied, not moved.
  wipe_string(other.text_);
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    wipe_string(text_);
    text_ = other.text_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe_string(text_);
    text_ = std::move(other.text_);
    wipe_string(other.text_);
  }
  return *this;
}

SecretText::~SecretText() { wipe_string(text_); }

}  // namespace kelvarin::engine
