// Percent-encoding sets, percent-decoding and application/x-www-form-urlencoded.

#include "url_internal.h"

namespace kelvarin::base {
namespace url_detail {
namespace {

// Builds nested byte sets at compile time, each after the first grown from a smaller one, and uses
// them to escape bytes; the reverse path turns escapes back into bytes and mends any result that
// is not valid UTF-8. encode_set picks a table, and the append functions write straight to a
// caller's string, so parts can be joined without temporaries. Form parsing splits first and
// decodes afterwards, so an escaped "&" or "=" stays inside its name or value. The tables are
// constants, so nothing mutable is shared between calls.
constexpr ByteSet with(ByteSet s, std::string_view extra) {
  for (char ch : extra) {
    auto c = static_cast<unsigned char>(ch);
    // The top two bits of the byte choose the 64-bit word and the low six the bit in it: "a"
    // (0x61) is word 1, bit 33.
    s.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  return s;
}

constexpr ByteSet make_c0() {
  ByteSet s{{0, 0, 0, 0}};
  for (unsigned c = 0; c < 256; ++c) {
    // Takes in 0x7F and every byte from 0x80 up. The other sets grow from this one, so non-ASCII
    // text is escaped byte by byte whichever set is used.
    if (c < 0x20 || c > 0x7E) s.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  return s;
}

constexpr ByteSet kC0 = make_c0();
constexpr ByteSet kFragment = with(kC0, " \"<>`");
constexpr ByteSet kQuery = with(kC0, " \"#<>");
constexpr ByteSet kSpecialQuery = with(kQuery, "'");
constexpr ByteSet kPath = with(kQuery, "?^`{}");
constexpr ByteSet kUserinfo = with(kPath, "/:;=@[\\]^|");
// "%" first joins here: this set turns "%20" into "%2520", while the smaller sets leave escapes
// already in the text alone.
constexpr ByteSet kComponent = with(kUserinfo, "$%&+,");
// Leaves only letters, digits and "*-._" unescaped.
constexpr ByteSet kForm = with(kComponent, "!'()~");

}  // namespace

const ByteSet& encode_set(PercentEncodeSet set) {
  switch (set) {
    case PercentEncodeSet::C0Control: return kC0;
    case PercentEncodeSet::Fragment: return kFragment;
    case PercentEncodeSet::Query: return kQuery;
    case PercentEncodeSet::SpecialQuery: return kSpecialQuery;
    case PercentEncodeSet::Path: return kPath;
    case PercentEncodeSet::Userinfo: return kUserinfo;
    case PercentEncodeSet::Component: return kComponent;
    case PercentEncodeSet::FormUrlencoded: return kForm;
  }
  return kC0;
}

void append_encoded(std::string& out, std::string_view bytes, const ByteSet& set) {
  // Copy runs that need no encoding in one go; most components have none.
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (set.contains(c)) {
      // For "a b" with the path set, i is 1 at the space: "a" is copied, "%20" follows, run
      // becomes 2, and the append after the loop adds "b".
      out.append(bytes.data() + run, i - run);
      append_encoded_byte(out, c, set);
      run = i + 1;
    }
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

bool repair_utf8(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Fast scan for the common all-ASCII or valid case.
  auto sequence_length = [&](std::size_t at) -> std::size_t {
    auto b0 = static_cast<unsigned char>(bytes[at]);
    if (b0 < 0x80) return 1;
    std::size_t need;
    // The bounds narrow only the first continuation byte: after E0 and F0 they refuse overlong
    // forms, after ED surrogates, and after F4 values above U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
    } else {
      return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
      // A sequence cut off by the end of the input counts as invalid.
      if (at + k >= n) return 0;
      auto b = static_cast<unsigned char>(bytes[at + k]);
      if (b < lower || b > upper) return 0;
      lower = 0x80;
      upper = 0xBF;
    }
    return need + 1;
  };
  while (i < n) {
    std::size_t len = sequence_length(i);
    if (len == 0) break;
    i += len;
  }
  if (i == n) return false;

  // Replaces what `out` held, unlike the append functions, and starts with the prefix already
  // found valid.
  out.assign(bytes.data(), i);
  while (i < n) {
    std::size_t len = sequence_length(i);
    if (len != 0) {
      out.append(bytes.data() + i, len);
      i += len;
      continue;
    }
    // Replace the maximal invalid subpart with one U+FFFD, as the
    // WHATWG UTF-8 decoder does.
    out.append("\xEF\xBF\xBD");
    auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t skip = 1;
    unsigned char lower = 0x80, upper = 0xBF;
    std::size_t need = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF)
      need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
    }
    // Counts the continuation bytes that were still acceptable. E2 82 41 skips two bytes, giving
    // one U+FFFD and then "A"; ED A0 80 skips one byte at a time and gives three.
    for (std::size_t k = 1; k <= need && i + k < n; ++k) {
      auto b = static_cast<unsigned char>(bytes[i + k]);
      if (b < lower || b > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++skip;
    }
    i += skip;
  }
  return true;
}

}  // namespace url_detail

using namespace url_detail;

std::string percent_encode(std::string_view bytes, PercentEncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(bytes.size());
  const ByteSet& s = encode_set(set);
  if (!space_as_plus) {
    append_encoded(out, bytes, s);
    return out;
  }
  for (char ch : bytes) {
    // The space is tested before the set, which would otherwise escape it. A literal "+" is in the
    // form set and becomes "%2B", so the two stay distinct.
    if (ch == ' ')
      out.push_back('+');
    else
      append_encoded_byte(out, static_cast<unsigned char>(ch), s);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A "%" without two hex digits after it is kept as it stands. The output is not scanned again,
    // so "%2541" gives "%41", not "A".
    if (c == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

std::string decode_form_part(std::string_view part) {
  std::string plus_free;
  plus_free.reserve(part.size());
  // Must come before percent-decoding, or the "+" that "%2B" decodes to would turn into a space.
  for (char c : part) plus_free.push_back(c == '+' ? ' ' : c);
  std::string bytes = percent_decode(plus_free);
  std::string repaired;
  if (repair_utf8(bytes, repaired)) return repaired;
  return bytes;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view seq = text.substr(start, amp - start);
    // Empty pieces yield no pair: "a=1&&b" gives ("a", "1") and ("b", "").
    if (!seq.empty()) {
      // Only the first "=" splits, so "a=b=c" has the value "b=c". Without one, eq is npos and the
      // whole piece is the name.
      std::size_t eq = seq.find('=');
      std::string_view name = seq.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : seq.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::string form_urlencode(std::string_view value) {
  return percent_encode(value, PercentEncodeSet::FormUrlencoded, true);
}

std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  const ByteSet& set = encode_set(PercentEncodeSet::FormUrlencoded);
  auto append = [&](std::string_view text) {
    for (char ch : text) {
      if (ch == ' ')
        out.push_back('+');
      else
        append_encoded_byte(out, static_cast<unsigned char>(ch), set);
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i != 0) out.push_back('&');
    append(pairs[i].first);
    // Written even when the value is empty, so the pair ("a", "") becomes "a=".
    out.push_back('=');
    append(pairs[i].second);
  }
  return out;
}

}  // namespace kelvarin::base
