// Hosts: domains through UTS #46, IPv4 in its number forms, IPv6, opaque hosts.

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "url_internal.h"

namespace kelvarin::base {
namespace url_detail {
namespace {

// Turns host text into its serialised form and sorts it into IPv6, IPv4, domain, opaque or empty.
// parse_host_into drives this: brackets lead to the IPv6 parser, a non-special host is only
// checked and escaped, and any other is percent-decoded, repaired as UTF-8, mapped to ASCII and
// then tested for being an IPv4 address. That order matters, since decoding and mapping can bring
// out digits, dots or forbidden characters that the raw input did not show. Results are appended
// to a string that may already hold text, so the code remembers the old length and cuts back to
// it. The ICU handles are opened once and shared by all calls.
constexpr ByteSet make_set(std::string_view members, bool c0_del_percent) {
  ByteSet s{{0, 0, 0, 0}};
  for (char ch : members) {
    auto c = static_cast<unsigned char>(ch);
    s.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  if (c0_del_percent) {
    for (unsigned c = 0; c < 0x20; ++c) s.bits[0] |= std::uint64_t{1} << c;
    s.bits[1] |= std::uint64_t{1} << (0x7F - 64);
    // "%" is refused in domains only; opaque hosts may hold it, so their escapes survive. A domain
    // has been percent-decoded by the time it is checked, so a "%" left there is literal.
    s.bits[0] |= std::uint64_t{1} << '%';
  }
  return s;
}

// The length is given explicitly because the first member is NUL, at which a view built from the
// bare literal would end.
constexpr std::string_view kForbiddenHostChars{"\0\t\n\r #/:<>?@[\\]^|", 17};
constexpr ByteSet kForbiddenHost = make_set(kForbiddenHostChars, false);
constexpr ByteSet kForbiddenDomain = make_set(kForbiddenHostChars, true);

bool contains_any(std::string_view s, const ByteSet& set) {
  for (char c : s) {
    if (set.contains(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Numbers beyond 32 bits only need to compare as "too big".
constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 40;

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // Setting bit 0x20 folds "X" to "x". A bare "0x" leaves no digits and so counts as 0, while a
  // lone "0" is too short for either prefix and is read as decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      // The upper limit follows the radix, so "08" is refused as octal while "010" gives 8.
      if (c < '0' || c >= static_cast<char>('0' + radix)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    // Capping at every step keeps the product far from 64-bit overflow however many digits come.
    // The cap lies above 2^32, the largest limit ipv4_parse compares with.
    value = std::min(value * radix + digit, kIpv4Cap);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  // Drops one trailing dot only, so "1.2.3.4." still counts as numeric, while "a.." is left with
  // an empty last label and does not.
  if (input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> ipv4_parse(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the store, so a fifth part is refused instead of being written past the end of
    // the array.
    if (count == 4) return std::nullopt;
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes that the earlier ones leave: with one part the limit is
  // 2^32, with two 2^24, with four 256.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  // "1.2" has count 2: the address starts as 2, and 1 << 24 is added, giving 16777218, which is
  // 1.0.0.2.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

bool ipv6_parse(std::string_view input, std::uint16_t (&address)[8]) {
  // The zeros are needed later: "::" leaves its gap unwritten, and the dotted tail builds each
  // piece by multiplying what is already there. After a failure the array may be partly filled.
  for (auto& piece : address) piece = 0;
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Returns -1 past the end, which no byte can equal, so the code below can look ahead without
  // checking lengths.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece_index;
    // Holds the index just after the piece that "::" stands for; the pieces parsed from there on
    // are moved to the end once the input is used up.
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return false;
    if (at(p) == ':') {
      // A second "::" would leave the sizes of both gaps unknown.
      if (compress != -1) return false;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      // The digits just read as hexadecimal belong to a dotted IPv4 tail, so step back and read
      // them again as decimal.
      p -= static_cast<std::size_t>(length);
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return false;
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return false;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return false;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Two numbers share a piece: 1 and then 2 give 0x0102. The index moves on after the second
        // and the fourth number.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ":" at the end is an error; in "1::" the second colon is still there and is
      // handled by the next round.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Shifts the pieces parsed after "::" to the right end. For "::1", compress is 1 and
    // piece_index 2, so one swap moves address[1] to address[7] and leaves zeros before it.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

// ICU's UTS #46 processors; immutable once opened, so shared by all threads.
// The "_any_bidi" pair skips ICU's bidi check, which we then apply per label
// (see passes_bidi_rule).
struct Idna {
  UIDNA* lenient = nullptr;  // UseSTD3ASCIIRules off
  UIDNA* strict = nullptr;   // UseSTD3ASCIIRules on
  UIDNA* lenient_any_bidi = nullptr;
  UIDNA* strict_any_bidi = nullptr;
  Idna() {
    const uint32_t base = UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    lenient = open(base | UIDNA_CHECK_BIDI);
    strict = open(base | UIDNA_CHECK_BIDI | UIDNA_USE_STD3_RULES);
    lenient_any_bidi = open(base);
    strict_any_bidi = open(base | UIDNA_USE_STD3_RULES);
  }
  ~Idna() {
    for (UIDNA* handle : {lenient, strict, lenient_any_bidi, strict_any_bidi}) {
      if (handle) uidna_close(handle);
    }
  }
  static UIDNA* open(uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* handle = uidna_openUTS46(options, &status);
    // A failed open leaves a null handle, which run_idna reports as a failed conversion.
    return U_FAILURE(status) ? nullptr : handle;
  }
};

const Idna& idna() {
  // Opened on first use; C++ makes sure that just one thread runs the constructor.
  static const Idna instance;
  return instance;
}

// Errors that only the strict mode (CheckHyphens, VerifyDnsLength) reports.
constexpr uint32_t kStrictOnlyErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using IcuCall = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// Runs one ICU conversion; returns false on an ICU failure or a label error
// that counts in this mode (those errors go to `errors_out`, when given).
bool run_idna(IcuCall call, const UIDNA* idna_handle, std::string_view input, bool be_strict, std::string& out,
              uint32_t* errors_out = nullptr) {
  if (errors_out) *errors_out = 0;
  // The size limit keeps the casts to ICU's 32-bit lengths in range.
  if (!idna_handle || input.size() > 0x3FFFFFFF) return false;
  char stack_buf[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(input.size());
  int32_t written = call(idna_handle, input.data(), length, stack_buf, sizeof stack_buf, &info, &status);
  std::unique_ptr<char[]> heap;
  const char* result = stack_buf;
  // ICU reports the length it needs, so the second call gets a buffer of that size. The info and
  // status must be reset first, because ICU does nothing when handed a failing status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    heap = std::make_unique<char[]>(static_cast<std::size_t>(written) + 1);
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    written = call(idna_handle, input.data(), length, heap.get(), written + 1, &info, &status);
    result = heap.get();
  }
  if (U_FAILURE(status)) return false;
  uint32_t errors = info.errors;
  if (!be_strict) errors &= ~kStrictOnlyErrors;
  // Filled in only when the call itself worked. After an ICU failure the caller sees 0 and so
  // cannot mistake it for a bidi error.
  if (errors_out) *errors_out = errors;
  // Returns before `out` is touched, which lets callers retry with another handle and the same
  // string.
  if (errors != 0) return false;
  out.append(result, static_cast<std::size_t>(written));
  return true;
}

// The bidi rule of RFC 5893 for one label of a name that holds right-to-left
// text; `label` is valid UTF-8.
bool label_passes_bidi_rule(std::string_view label) {
  std::vector<UCharDirection> classes;
  for (int32_t i = 0; i < static_cast<int32_t>(label.size());) {
    UChar32 c;
    U8_NEXT(label.data(), i, static_cast<int32_t>(label.size()), c);
    if (c < 0) return false;
    classes.push_back(u_charDirection(c));
  }
  if (classes.empty()) return true;
  const auto in = [](UCharDirection d, std::initializer_list<UCharDirection> set) {
    return std::find(set.begin(), set.end(), d) != set.end();
  };
  const UCharDirection first = classes.front();
  // Trailing non-spacing marks do not count for the end of the label.
  auto last = classes.end();
  while (last != classes.begin() && *(last - 1) == U_DIR_NON_SPACING_MARK) --last;
  // A label made up of nothing but non-spacing marks has no character to judge its end by.
  if (last == classes.begin()) return false;
  const UCharDirection end = *(last - 1);
  // The first character sets the direction of the label, and with it the classes allowed inside
  // and at the end.
  if (first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC) {
    bool european = false, arabic = false;
    for (UCharDirection d : classes) {
      if (!in(d, {U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC, U_ARABIC_NUMBER, U_EUROPEAN_NUMBER,
                  U_EUROPEAN_NUMBER_SEPARATOR, U_COMMON_NUMBER_SEPARATOR, U_EUROPEAN_NUMBER_TERMINATOR, U_OTHER_NEUTRAL,
                  U_BOUNDARY_NEUTRAL, U_DIR_NON_SPACING_MARK})) {
        return false;
      }
      european |= d == U_EUROPEAN_NUMBER;
      arabic |= d == U_ARABIC_NUMBER;
    }
    // A right-to-left label may hold European or Arabic digits, but not both.
    if (european && arabic) return false;
    return in(end, {U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC, U_EUROPEAN_NUMBER, U_ARABIC_NUMBER});
  }
  if (first != U_LEFT_TO_RIGHT) return false;
  for (UCharDirection d : classes) {
    if (!in(d, {U_LEFT_TO_RIGHT, U_EUROPEAN_NUMBER, U_EUROPEAN_NUMBER_SEPARATOR, U_COMMON_NUMBER_SEPARATOR,
                U_EUROPEAN_NUMBER_TERMINATOR, U_OTHER_NEUTRAL, U_BOUNDARY_NEUTRAL, U_DIR_NON_SPACING_MARK})) {
      return false;
    }
  }
  return in(end, {U_LEFT_TO_RIGHT, U_EUROPEAN_NUMBER});
}

// ICU applies the bidi rule to every label of a name that holds right-to-left
// text, so "1.<Arabic letter>" fails on its "1"; the URL Standard's IDNA data
// leaves plain ASCII labels out of the rule. `ascii_name` is ICU's output
// without the bidi check; its labels are judged in their Unicode form.
bool passes_bidi_rule(std::string_view ascii_name) {
  std::string name;
  if (!run_idna(uidna_nameToUnicodeUTF8, idna().lenient_any_bidi, ascii_name, false, name)) return false;
  bool right_to_left = false;
  for (int32_t i = 0; i < static_cast<int32_t>(name.size());) {
    UChar32 c;
    U8_NEXT(name.data(), i, static_cast<int32_t>(name.size()), c);
    if (c < 0) return false;
    const UCharDirection d = u_charDirection(c);
    // Arabic digits count as well, so a name can fall under the rule without holding a
    // right-to-left letter.
    right_to_left |= d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
  }
  // A name with no right-to-left text is not subject to the rule at all.
  if (!right_to_left) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const std::string_view label{name.data() + start, dot - start};
    const bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii && !label_passes_bidi_rule(label)) return false;
    start = dot + 1;
  }
  return true;
}

// Whether a lower-cased name holds a label that begins with "xn--".
bool has_ace_label(std::string_view name) {
  for (std::size_t start = 0; start <= name.size();) {
    if (name.compare(start, 4, "xn--") == 0) return true;
    const std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// Domain to ASCII for valid UTF-8 input; appends to `out`.
std::expected<void, const char*> domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out) {
  // Everything before this mark belongs to the caller; the checks below look only at what is added
  // after it.
  const std::size_t mark = out.size();
  // Outside strict mode an all-ASCII name is only lower-cased; a name with
  // an "xn--" label goes through ICU like any other, which decodes the
  // label and refuses one that does not decode to a valid label ("xn--"
  // alone, "xn--a", a label that would encode otherwise).
  bool plain_ascii = !be_strict;
  if (plain_ascii) {
    out.append(domain);
    for (std::size_t i = mark; i < out.size(); ++i) {
      char c = out[i];
      // The first non-ASCII byte ends the attempt, and the half-written copy is cut off again
      // below so that ICU's output does not land behind it.
      if (static_cast<unsigned char>(c) >= 0x80) {
        plain_ascii = false;
        break;
      }
      out[i] = ascii_lower(c);
    }
    if (plain_ascii) plain_ascii = !has_ace_label(std::string_view{out}.substr(mark));
    if (!plain_ascii) out.resize(mark);
  }
  if (!plain_ascii) {
    uint32_t errors = 0;
    bool ok =
        run_idna(uidna_nameToASCII_UTF8, be_strict ? idna().strict : idna().lenient, domain, be_strict, out, &errors);
    // Retries only when bidi is the sole error; together with any other error bit the name stays
    // refused.
    if (!ok && errors == UIDNA_ERROR_BIDI) {
      std::string relaxed;
      ok = run_idna(uidna_nameToASCII_UTF8, be_strict ? idna().strict_any_bidi : idna().lenient_any_bidi, domain,
                    be_strict, relaxed) &&
           passes_bidi_rule(relaxed);
      if (ok) out.append(relaxed);
    }
    if (!ok) return std::unexpected("invalid domain name");
  }
  // Checked on the result, not the input, because the mapping can create forbidden characters: the
  // full-width slash U+FF0F becomes "/". When a check fails the text stays in `out`, and the
  // caller must cut it off.
  std::string_view result{out.data() + mark, out.size() - mark};
  if (result.empty()) return std::unexpected("empty host");
  if (contains_any(result, kForbiddenDomain)) return std::unexpected("forbidden code point in host");
  return {};
}

}  // namespace

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

void append_ipv6(std::string& out, const std::uint16_t (&pieces)[8]) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Since best starts at 1, a lone zero is never compressed, and the strict comparison keeps the
    // first of equal runs: 1:0:0:2:0:0:3:4 is written "1::2:0:0:3:4".
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run. The first non-zero piece clears the flag, so later
    // zeros are written out.
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // Past index 0 the piece before has already written one colon, so a single one completes the
      // "::".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    unsigned v = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 15;
      // Drops leading zeros but always writes the last digit, so a zero piece comes out as "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHexLower[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

std::expected<HostKind, const char*> parse_host_into(std::string_view input, bool special, std::string& out) {
  // Tested before the special flag, so bracketed addresses are read the same way for both kinds of
  // host.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("invalid IPv6 address");
    std::uint16_t pieces[8];
    if (!ipv6_parse(input.substr(1, input.size() - 2), pieces)) return std::unexpected("invalid IPv6 address");
    out.push_back('[');
    append_ipv6(out, pieces);
    out.push_back(']');
    return HostKind::Ipv6;
  }
  if (!special) {
    // Opaque hosts are not decoded, lower-cased or read as IPv4. An empty one is allowed here, but
    // is an error for special hosts.
    if (contains_any(input, kForbiddenHost)) return std::unexpected("forbidden code point in host");
    append_encoded(out, input, encode_set(PercentEncodeSet::C0Control));
    return input.empty() ? HostKind::Empty : HostKind::Opaque;
  }
  if (input.empty()) return std::unexpected("empty host");

  bool has_percent = false, has_non_ascii = false;
  for (char c : input) {
    has_percent |= c == '%';
    has_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
  std::string decoded;
  std::string_view domain = input;
  if (has_percent) {
    // `domain` becomes a view of a local string from here on, so `decoded` and `repaired` must
    // outlive its last use.
    decoded = percent_decode(domain);
    domain = decoded;
  }
  std::string repaired;
  // Decoded escapes can form any bytes, so they are checked even when the input was plain ASCII.
  // repair_utf8 returns false for valid text, and `domain` then stays as it was.
  if ((has_percent || has_non_ascii) && repair_utf8(domain, repaired)) domain = repaired;

  const std::size_t mark = out.size();
  if (auto r = domain_to_ascii_into(domain, false, out); !r) {
    // Gives the caller's string back as it was, since a failed check can leave the new name
    // appended.
    out.resize(mark);
    return std::unexpected(r.error());
  }
  std::string_view ascii{out.data() + mark, out.size() - mark};
  // Runs on the mapped name, so digits that were escaped or full-width in the input are recognised
  // too.
  if (ends_in_a_number(ascii)) {
    auto address = ipv4_parse(ascii);
    out.resize(mark);
    if (!address) return std::unexpected("invalid IPv4 address");
    append_ipv4(out, *address);
    return HostKind::Ipv4;
  }
  return HostKind::Domain;
}

}  // namespace url_detail

using namespace url_detail;

std::expected<std::string, Error> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string repaired;
  if (repair_utf8(domain, repaired)) domain = repaired;
  std::string out;
  // Converts and checks the name only; unlike parse_host, it leaves a numeric name such as "1.2"
  // as a name.
  if (auto r = domain_to_ascii_into(domain, be_strict, out); !r) {
    return std::unexpected(Error{std::string("Invalid domain name: ") + r.error()});
  }
  return out;
}

std::string domain_to_unicode(std::string_view ascii_domain) {
  std::string out;
  uint32_t errors = 0;
  // A failed run leaves `out` empty, so the second attempt below can append to the same string.
  if (run_idna(uidna_nameToUnicodeUTF8, idna().lenient, ascii_domain, false, out, &errors)) return out;
  // Judged by the same bidi rule as on the way in.
  if (errors == UIDNA_ERROR_BIDI && passes_bidi_rule(ascii_domain) &&
      run_idna(uidna_nameToUnicodeUTF8, idna().lenient_any_bidi, ascii_domain, false, out)) {
    return out;
  }
  // A name ICU cannot decode is shown as it is rather than half-decoded.
  return std::string(ascii_domain);
}

std::expected<ParsedHost, Error> parse_host(std::string_view input, bool is_opaque) {
  ParsedHost host;
  // The flag is inverted: opaque here means not special there.
  auto kind = parse_host_into(input, !is_opaque, host.serialized);
  if (!kind) return std::unexpected(Error{std::string("Invalid host: ") + kind.error()});
  host.kind = *kind;
  return host;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) { return ipv4_parse(input); }

// Accepts IPv6 with or without brackets, and every number form that ipv4_parse knows, so "1" and
// "0x7f.1" count as addresses.
bool is_ip_address(std::string_view host) {
  std::uint16_t pieces[8];
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return ipv6_parse(host.substr(1, host.size() - 2), pieces);
  }
  // A colon cannot occur in an IPv4 address, so the IPv6 result is final.
  if (host.find(':') != std::string_view::npos) return ipv6_parse(host, pieces);
  return ipv4_parse(host).has_value();
}

}  // namespace kelvarin::base
