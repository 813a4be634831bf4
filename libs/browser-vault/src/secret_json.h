#pragma once

// A small JSON reader and writer for the vault's documents. Decoded strings
// land in SecretText and written text in SecretBytes, so no copy of a
// password is left in a library's buffers. Reading follows the vault's rules:
// a record is an object (keys in any order, unknown keys skipped, none
// repeated or missing) or an array of its values in order.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "kelvarin/vault/secret.h"

namespace kelvarin::vault::json {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> text) : text_(text) {}

  void skip_whitespace();
  // True at the end after trailing whitespace.
  bool at_end();
  bool peek_is(char c);
  bool consume(char c);

  bool read_string(SecretText& out);
  // A string without escapes, as a view into the text (hex fields); false
  // for any other value, leaving the position where it was.
  bool read_plain_string(std::string_view& out);
  // A JSON number without fraction or exponent, within int64.
  bool read_integer(std::int64_t& out);
  // Any well-formed value, nested no deeper than the limit.
  bool skip_value(int depth = 0);

  // Reads one record of `names.size()` fields; `field(i)` reads the value of
  // field i at the reader's position.
  bool read_record(std::span<const std::string_view> names, const std::function<bool(std::size_t)>& field);
  // Reads "[" value ("," value)* "]" calling `element` for each.
  bool read_array(const std::function<bool()>& element);

 private:
  bool read_number(bool& integral, std::int64_t& value);
  std::span<const std::uint8_t> text_;
  std::size_t pos_ = 0;
};

void write_string(SecretBytes& out, std::string_view text);
void write_integer(SecretBytes& out, std::int64_t value);
void write_raw(SecretBytes& out, std::string_view text);

}  // namespace kelvarin::vault::json
