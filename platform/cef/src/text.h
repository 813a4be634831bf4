// UTF-8/UTF-16 helpers shared by the layer's sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/cef/cef_capi.h"

namespace kelvarin::cef {

std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// Lossy forms for logs and scripts: invalid input becomes "".
std::u16string u16(std::string_view text);
std::string u8(const cef_string_t* text);
std::string u8(std::u16string_view text);

// A borrowed view of a cef_string_t (empty for null). Inline: request
// headers are read through it at every request.
inline std::u16string_view view(const cef_string_t* text) {
  if (!text || !text->str) return {};
  return std::u16string_view(text->str, text->length);
}

// A cef_string_t that borrows `text` for the length of a call.
cef_string_t borrow(const std::u16string& text);

// A user-free string holding `text`, as methods return them: one block for
// the string and its text.
cef_string_userfree_t make_userfree(std::string_view text);
cef_string_userfree_t make_userfree(std::u16string_view text);

}  // namespace kelvarin::cef
