// Escaping for generated pages: every outside text (an address, an error
// name, a host) is either HTML-escaped or written as a script-safe literal.

#include "kelvarin/engine/page_text.h"

#include "kelvarin/base/text.h"

namespace kelvarin::engine {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string script_string(std::string_view text) {
  if (!base::is_valid_utf8(text)) return "\"\"";
  static constexpr char kHex[] = "0123456789abcdef";
  auto unicode = [](std::string& out, unsigned cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
  };
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == '<' || c == '>' || c == '&') unicode(out, c);
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      unicode(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string data_url_page(std::string_view html) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "data:text/html;charset=utf-8,";
  out.reserve(out.size() + html.size() * 3);
  for (char ch : html) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (base::is_ascii_alnum(ch)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kelvarin::engine
