// Escaping for generated pages: every outside text (an address, an error
// name, a host) is either HTML-escaped or written as a script-safe literal.

#include "kelvarin/engine/page_text.h"

#include "kelvarin/base/text.h"
#include "kelvarin/filters/element_hiding.h"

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

std::string script_string(std::string_view text) { return filters::style_text_json(text); }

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
