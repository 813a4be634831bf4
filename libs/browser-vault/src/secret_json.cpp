// The vault's own JSON reader and writer (see secret_json.h).

#include "secret_json.h"

#include <charconv>
#include <string>
#include <vector>

#include "kelvarin/base/text.h"

namespace kelvarin::vault::json {
namespace {

// Parses and writes JSON by hand over a span of bytes, in one forward pass and without building a
// document tree. A Reader keeps a single position that its reads share, so the callbacks given to
// read_record and read_array must each read exactly one value from that same Reader. Apart from
// read_plain_string, a failed read can leave the position part way, so callers give up on the
// whole text. Reads stop right after their value, which is why the outermost caller also checks
// at_end. The writers append to a buffer and leave commas and brackets to the caller.
constexpr int kMaxDepth = 64;

bool is_ws(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The encoded bytes may be part of a password, so the local copy is zeroed before the stack slot
// is given up.
void append_utf8(SecretText& out, char32_t cp) {
  char bytes[4];
  std::size_t n = base::encode_utf8(cp, bytes);
  out.append(std::string_view(bytes, n));
  secure_zero(bytes, sizeof bytes);
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Reader::skip_whitespace() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

bool Reader::at_end() {
  skip_whitespace();
  return pos_ == text_.size();
}

bool Reader::peek_is(char c) {
  skip_whitespace();
  return pos_ < text_.size() && text_[pos_] == static_cast<std::uint8_t>(c);
}

bool Reader::consume(char c) {
  if (!peek_is(c)) return false;
  ++pos_;
  return true;
}

// Fails on raw control characters, unknown escapes, unpaired surrogates, malformed UTF-8 and a
// missing closing quote. After a failure out may hold the part decoded so far, so it must not be
// used.
bool Reader::read_string(SecretText& out) {
  out.wipe();
  if (!consume('"')) return false;
  while (pos_ < text_.size()) {
    // Plain ASCII runs go over in one step; long hex texts are mostly that.
    std::size_t run = pos_;
    while (run < text_.size() && text_[run] >= 0x20 && text_[run] < 0x80 && text_[run] != '"' && text_[run] != '\\')
      ++run;
    // An empty run means the next byte is a quote, a backslash, a control character or the start
    // of a multi-byte sequence, which the code below takes singly.
    if (run > pos_) {
      out.append(std::string_view(reinterpret_cast<const char*>(text_.data() + pos_), run - pos_));
      pos_ = run;
      continue;
    }
    std::uint8_t c = text_[pos_++];
    if (c == '"') return true;
    if (c < 0x20) return false;
    if (c == '\\') {
      if (pos_ >= text_.size()) return false;
      std::uint8_t e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = [&](char32_t& v) {
            if (pos_ + 4 > text_.size()) return false;
            v = 0;
            for (int i = 0; i < 4; ++i) {
              int h = hex_value(text_[pos_++]);
              if (h < 0) return false;
              v = v * 16 + static_cast<char32_t>(h);
            }
            return true;
          };
          char32_t cp = 0;
          if (!unit(cp)) return false;
          // A low surrogate is valid only as the second half of a pair, and pairs are read whole
          // below.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
            pos_ += 2;
            char32_t low = 0;
            if (!unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A multi-byte UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
    int extra = 0;
    char32_t cp = 0;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so neither is
    // accepted as a lead byte. C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else
      return false;
    // Checked once for the whole sequence, so the loop below can index without testing the end.
    if (pos_ + static_cast<std::size_t>(extra) > text_.size()) return false;
    out.push_back(static_cast<char>(c));
    for (int i = 0; i < extra; ++i) {
      std::uint8_t t = text_[pos_++];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
      out.push_back(static_cast<char>(t));
    }
    // Two-byte forms need no check, because a lead of C2 already means at least 0x80. E0 80 80
    // decodes to 0 and is refused as overlong, ED A0 80 to the surrogate 0xD800.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
  }
  return false;
}

bool Reader::read_plain_string(std::string_view& out) {
  std::size_t start = pos_;
  if (!consume('"')) return false;
  std::size_t first = pos_;
  while (pos_ < text_.size() && text_[pos_] >= 0x20 && text_[pos_] < 0x80 && text_[pos_] != '"' && text_[pos_] != '\\')
    ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '"') {
    // The view points into the reader's text, so it is valid only while those bytes stay alive and
    // unchanged.
    out = std::string_view(reinterpret_cast<const char*>(text_.data() + first), pos_ - first);
    ++pos_;
    return true;
  }
  // Going back to before any skipped whitespace lets the caller try read_string on the same value,
  // as open_vault does.
  pos_ = start;
  return false;
}

// Returns true for any well-formed number; integral says whether value holds it. skip_value can
// thus pass over 1.5 or a huge integer that read_integer refuses.
bool Reader::read_number(bool& integral, std::int64_t& value) {
  skip_whitespace();
  std::size_t start = pos_;
  auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (!digit()) return false;
  // A leading zero is the whole integer part. For 01 the 1 stays unread, and the caller then fails
  // on it when it looks for a comma or bracket.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  std::size_t int_end = pos_;
  integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit()) return false;
    while (digit()) ++pos_;
    integral = false;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) return false;
    while (digit()) ++pos_;
    integral = false;
  }
  if (integral) {
    const char* first = reinterpret_cast<const char*>(text_.data() + start);
    const char* last = reinterpret_cast<const char*>(text_.data() + int_end);
    // 9223372036854775808, one above the int64 maximum, is reported as out of range and leaves
    // value unchanged.
    auto [p, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || p != last) integral = false;  // out of range: not an int64
  }
  return true;
}

bool Reader::read_integer(std::int64_t& out) {
  bool integral = false;
  return read_number(integral, out) && integral;
}

bool Reader::skip_value(int depth) {
  if (depth >= kMaxDepth) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return false;
  std::uint8_t c = text_[pos_];
  if (c == '"') {
    SecretText scratch;
    return read_string(scratch);
  }
  if (c == '{') {
    ++pos_;
    if (consume('}')) return true;
    do {
      SecretText key;
      // Depth grows by one for each enclosing object or array, and a value at depth 64 is refused
      // before it is looked at, which bounds the recursion.
      if (!read_string(key) || !consume(':') || !skip_value(depth + 1)) return false;
    } while (consume(','));
    return consume('}');
  }
  if (c == '[') {
    ++pos_;
    if (consume(']')) return true;
    do {
      if (!skip_value(depth + 1)) return false;
    } while (consume(','));
    return consume(']');
  }
  for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
    if (text_.size() - pos_ >= word.size() &&
        std::string_view(reinterpret_cast<const char*>(text_.data() + pos_), word.size()) == word) {
      pos_ += word.size();
      return true;
    }
  }
  bool integral = false;
  std::int64_t ignored = 0;
  return read_number(integral, ignored);
}

bool Reader::read_record(std::span<const std::string_view> names, const std::function<bool(std::size_t)>& field) {
  if (consume('[')) {
    // The position alone names the field here, so a missing or extra value shows up as a failed
    // comma or closing bracket.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0 && !consume(',')) return false;
      if (!field(i)) return false;
    }
    return consume(']');
  }
  if (!consume('{')) return false;
  std::vector<bool> seen(names.size(), false);
  if (!consume('}')) {
    do {
      SecretText key;
      if (!read_string(key) || !consume(':')) return false;
      std::size_t index = names.size();
      for (std::size_t i = 0; i < names.size(); ++i)
        if (key.view() == names[i]) index = i;
      if (index == names.size()) {
        // The value already lies inside this object, so its depth starts at 1.
        if (!skip_value(1)) return false;
        // In a do-while loop this jumps to the condition, so the comma after the skipped value is
        // still consumed.
        continue;
      }
      // Only known keys are tracked, so a repeated unknown key is simply skipped again.
      if (seen[index]) return false;
      seen[index] = true;
      if (!field(index)) return false;
    } while (consume(','));
    if (!consume('}')) return false;
  }
  for (bool s : seen)
    if (!s) return false;
  return true;
}

bool Reader::read_array(const std::function<bool()>& element) {
  if (!consume('[')) return false;
  if (consume(']')) return true;
  do {
    if (!element()) return false;
  } while (consume(','));
  return consume(']');
}

// Nothing is escaped here, so the text must already be valid JSON, such as punctuation and fixed
// keys.
void write_raw(SecretBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void write_string(SecretBytes& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
      case '"': write_raw(out, "\\\""); break;
      case '\\': write_raw(out, "\\\\"); break;
      case '\b': write_raw(out, "\\b"); break;
      case '\f': write_raw(out, "\\f"); break;
      case '\n': write_raw(out, "\\n"); break;
      case '\r': write_raw(out, "\\r"); break;
      case '\t': write_raw(out, "\\t"); break;
      default:
        if (c < 0x20) {
          write_raw(out, "\\u00");
          out.push_back(static_cast<std::uint8_t>(kHex[c >> 4]));
          out.push_back(static_cast<std::uint8_t>(kHex[c & 15]));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void write_integer(SecretBytes& out, std::int64_t value) {
  // The longest int64 text, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.insert(out.end(), buffer, end);
}

}  // namespace kelvarin::vault::json
