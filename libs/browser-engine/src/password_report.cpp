// A small strict reader for flat JSON objects, enough for the password
// report; every scratch buffer is wiped before it is freed.

#include "kelvarin/engine/password_report.h"

#include "kelvarin/base/text.h"

namespace kelvarin::engine {
namespace {

// A cursor over the text, which is viewed and not copied. After a false from string() or hex4()
// the position may be in the middle of a value, so the caller has to give up the whole report.
struct Reader {
  std::string_view in;
  size_t pos = 0;

  void space() {
    while (pos < in.size() && (in[pos] == ' ' || in[pos] == '\t' || in[pos] == '\n' || in[pos] == '\r')) ++pos;
  }
  // On a mismatch only white space has been skipped, so the caller can try another character at
  // the same place.
  bool eat(char c) {
    space();
    if (pos < in.size() && in[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Takes exactly four digits and skips no space: 00e9 gives 0xE9.
  bool hex4(uint32_t& out) {
    if (pos + 4 > in.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in[pos++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= uint32_t(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  // A string into `out` (which the caller wipes).
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (pos < in.size()) {
      const unsigned char c = static_cast<unsigned char>(in[pos++]);
      // The check runs once on the decoded text, because raw bytes above 0x7F are copied singly
      // and form a character only together.
      if (c == '"') return base::is_valid_utf8(out);
      // Control characters, a raw line break among them, must be written as escapes.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += char(c);
        continue;
      }
      if (pos >= in.size()) return false;
      switch (in[pos++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // A high surrogate needs a low one right behind it. For d83d and de00: 0x3D << 10 is
          // 0xF400, the low half adds 0x200, and with 0x10000 that makes 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (pos + 2 > in.size() || in[pos] != '\\' || in[pos + 1] != 'u') return false;
            pos += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate with no high one before it is refused.
            return false;
          }
          base::append_utf8(out, char32_t(cp));
          break;
        }
        default: return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }
  // Numbers, booleans and null are read and dropped.
  bool scalar() {
    // A nested object or array starts with none of these characters, so it yields false and the
    // report is refused. Letters left behind a word, as in truex, fail at the caller's next comma
    // or brace.
    space();
    for (std::string_view word : {"true", "false", "null"}) {
      if (in.substr(pos).starts_with(word)) {
        pos += word.size();
        return true;
      }
    }
    const size_t start = pos;
    while (pos < in.size() && (base::is_ascii_digit(in[pos]) || in[pos] == '-' || in[pos] == '+' || in[pos] == '.' ||
                               in[pos] == 'e' || in[pos] == 'E'))
      ++pos;
    return pos > start;
  }
};

}  // namespace

// Collects "u" and "p", passes over other members, and lets the last of a repeated name win.
// Nothing is returned unless the whole text is one well-formed flat object.
std::optional<PasswordReport> read_password_report(std::string_view json) {
  Reader r{json};
  PasswordReport report;
  std::string key, value;
  bool ok = r.eat('{');
  if (ok && !r.eat('}')) {
    do {
      // string() appends to its buffer, so the previous key must be gone before the next one is
      // read.
      wipe_string(key);
      ok = r.string(key) && r.eat(':');
      if (!ok) break;
      r.space();
      if (r.pos < json.size() && json[r.pos] == '"') {
        wipe_string(value);
        ok = r.string(value);
        if (ok && key == "u") report.user = value;
        if (ok && key == "p") report.password = SecretText(value);
      } else {
        ok = r.scalar();
      }
    } while (ok && r.eat(','));
    // A comma before the closing brace has already failed by now, since the loop went on to look
    // for another key.
    ok = ok && r.eat('}');
  }
  r.space();
  // Text behind the object makes the report invalid.
  ok = ok && r.pos == json.size();
  // Both buffers are wiped ahead of the result check, so a refused report leaves no password in
  // them either.
  wipe_string(key);
  wipe_string(value);
  if (!ok) return std::nullopt;
  return report;
}

}  // namespace kelvarin::engine
