/*
 * Converts between UTF-8 and UTF-16, checks and repairs UTF-8, and offers ASCII and Unicode case,
 * class and trimming helpers. Decoding of UTF-8 rests on decode_utf8, which reports one sequence
 * at a time, and encoding on encode_utf8; callers differ in whether a bad sequence is an error, a
 * replacement character or a reason to stop. Case mapping and non-ASCII character classes go to
 * ICU, while the ascii_ helpers work on single bytes and ignore the locale. Functions returning
 * string_view point into the caller's text.
 */
#include "kelvarin/base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kelvarin::base {

namespace {

// An invalid result carries U+FFFD and a length of at least 1, so a loop that advances by length
// always moves on.
struct Decoded {
  char32_t cp = 0;
  std::size_t length = 1;  // bytes consumed; for an invalid sequence its maximal valid prefix
  bool valid = false;
};

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
Decoded decode_utf8(std::string_view text, std::size_t pos) {
  // The caller guarantees that pos is below text.size(); the lead byte is read without a check.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t needed = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. They fall to the last
  // branch, as do stray continuation bytes and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    cp = lead & 0x0F;
    // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above 0x9F
    // would be a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    cp = lead & 0x07;
    // The same idea for four bytes: the bounds keep out values below U+10000 and above U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }

  for (std::size_t i = 1; i <= needed; ++i) {
    // The i bytes before this point were good, so they form the invalid prefix: text ending in E2
    // 82 gives length 2.
    if (pos + i >= text.size()) return {0xFFFD, i, false};
    unsigned char c = byte(pos + i);
    unsigned char lo = i == 1 ? low : 0x80;
    unsigned char hi = i == 1 ? high : 0xBF;
    if (c < lo || c > hi) return {0xFFFD, i, false};
    // Each continuation byte adds six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, needed + 1, true};
}

bool is_scalar_value(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// The length is passed as 32 bits, so the text must stay below 2 GiB. ICU turns malformed
// sequences into U+FFFD instead of failing.
icu::UnicodeString to_icu(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::expected<std::u16string, Error> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since UTF-16 never needs more units than UTF-8 needs bytes.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Decoded d = decode_utf8(text, pos);
    if (!d.valid) { return std::unexpected(Error{"Invalid UTF-8 text at byte " + std::to_string(pos)}); }
    if (d.cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600, giving D83D
      // and DE00.
      char32_t v = d.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.cp));
    }
    pos += d.length;
  }
  return out;
}

std::expected<std::string, Error> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // Only a starting size: one unit can become three bytes, so the string may still grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The bounds test must come first, as a high surrogate may be the last unit.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return std::unexpected(Error{"Invalid UTF-16 text: unpaired surrogate at unit " + std::to_string(i)});
      }
      char32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      append_utf8(out, cp);
      // Steps over the low half, which would otherwise be reported as unpaired on the next round.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::unexpected(Error{"Invalid UTF-16 text: unpaired surrogate at unit " + std::to_string(i)});
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Decoded d = decode_utf8(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Decoded d = decode_utf8(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      // One U+FFFD stands for the whole invalid prefix, so E2 82 41 becomes a single U+FFFD
      // followed by A.
      append_utf8(out, 0xFFFD);
    }
    pos += d.length;
  }
  return out;
}

// Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 stays intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

static char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Beyond ASCII the bytes must match exactly, so É and é differ.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The size test also keeps the subtraction from wrapping. An empty suffix matches any text.
bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Vertical tab is not included, though unicode_whitespace_length does count it.
bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim_ascii_whitespace(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_whitespace(text[begin])) ++begin;
  while (end > begin && is_ascii_whitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Meant for comparing, not display: folding can change the length, as ß becomes ss.
std::string unicode_fold_case(std::string_view utf8) {
  icu::UnicodeString text = to_icu(utf8);
  text.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(text);
}

std::string unicode_lowercase(std::string_view utf8) {
  icu::UnicodeString text = to_icu(utf8);
  // The root locale keeps the result independent of the user's language, such as the Turkish rules
  // for I.
  text.toLower(icu::Locale::getRoot());
  return from_icu(text);
}

bool is_unicode_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }

bool is_unicode_digit(char32_t cp) { return u_isdigit(static_cast<UChar32>(cp)); }

bool is_unicode_whitespace(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

// ASCII skips ICU: list files and typed text are mostly ASCII.
std::size_t unicode_whitespace_length(std::string_view text, std::size_t pos) {
  // Here pos must be below text.size(). The result counts bytes, with 0 for no white space.
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
  std::size_t next = pos;
  // The call advances next, so the difference is the sequence length: a no-break space, C2 A0,
  // gives 2. Malformed bytes decode to U+FFFD, which is not white space.
  return is_unicode_whitespace(next_code_point(text, next)) ? next - pos : 0;
}

std::string_view trim_leading_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = unicode_whitespace_length(text, begin);
    if (n == 0) break;
    begin += n;
  }
  return text.substr(begin);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  text = trim_leading_unicode_whitespace(text);
  std::size_t end = text.size();
  while (end > 0) {
    // Back to the lead byte of the last sequence (three continuation
    // bytes at most); it is white space only if it ends exactly here.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // For "a" followed by C2 A0, end is 3 and start backs up to 1; the length 2 matches, so both
    // bytes go. A result of 0 never matches, since end - start is at least 1.
    if (unicode_whitespace_length(text, start) != end - start) break;
    end = start;
  }
  return text.substr(0, end);
}

char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
  // At the end pos does not move, so a loop must test pos itself and not wait for a special value.
  if (pos >= utf8.size()) return 0xFFFD;
  Decoded d = decode_utf8(utf8, pos);
  if (!d.valid) {
    // Only one byte is skipped, unlike in sanitize_utf8: E2 82 41 yields U+FFFD twice, then A.
    pos += 1;
    return 0xFFFD;
  }
  pos += d.length;
  return d.cp;
}

// Returns how many bytes of out were written, with no terminator. Surrogates and values above
// U+10FFFF are encoded as U+FFFD.
std::size_t encode_utf8(char32_t cp, char (&out)[4]) {
  if (!is_scalar_value(cp)) cp = 0xFFFD;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  // The replacement above caps cp at U+10FFFF, so the lead byte is at most 0xF4.
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

}  // namespace kelvarin::base
