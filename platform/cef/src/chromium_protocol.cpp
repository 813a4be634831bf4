// The protocol's readings of Chromium's network names.
#include "chromium_protocol.h"

#include <openssl/crypto.h>

#include <map>

namespace kelvarin::cef::chromium {

// Chromium's own names of network errors and the codes the browser knows.
cef_errorcode_t error_code_of(std::string name) {
  // The prefix is optional, so "net::ERR_TIMED_OUT" and "ERR_TIMED_OUT" look up the same key.
  // Searching from position 0 matches it only at the very front.
  if (name.rfind("net::", 0) == 0) name = name.substr(5);
  // Filled on the first call and only read after that, so the reader and UI threads can share it
  // without a lock. A blocked load counts as aborted here, just as load_finished reports both as
  // cancelled.
  static const std::map<std::string, cef_errorcode_t> codes = {
      {"ERR_FAILED", ERR_FAILED},
      {"ERR_ABORTED", ERR_ABORTED},
      {"ERR_BLOCKED_BY_CLIENT", ERR_ABORTED},
      {"ERR_TIMED_OUT", ERR_TIMED_OUT},
      {"ERR_CONNECTION_CLOSED", ERR_CONNECTION_CLOSED},
      {"ERR_CONNECTION_RESET", ERR_CONNECTION_RESET},
      {"ERR_CONNECTION_REFUSED", ERR_CONNECTION_REFUSED},
      {"ERR_NAME_NOT_RESOLVED", ERR_NAME_NOT_RESOLVED},
      {"ERR_INTERNET_DISCONNECTED", ERR_INTERNET_DISCONNECTED},
      {"ERR_SSL_PROTOCOL_ERROR", ERR_SSL_PROTOCOL_ERROR},
      {"ERR_CONNECTION_TIMED_OUT", ERR_CONNECTION_TIMED_OUT},
      {"ERR_PROXY_CONNECTION_FAILED", ERR_PROXY_CONNECTION_FAILED},
      {"ERR_NAME_RESOLUTION_FAILED", ERR_NAME_RESOLUTION_FAILED},
      {"ERR_CERT_COMMON_NAME_INVALID", ERR_CERT_COMMON_NAME_INVALID},
      {"ERR_CERT_DATE_INVALID", ERR_CERT_DATE_INVALID},
      {"ERR_CERT_AUTHORITY_INVALID", ERR_CERT_AUTHORITY_INVALID},
      {"ERR_CERT_REVOKED", ERR_CERT_REVOKED},
      {"ERR_CERT_INVALID", ERR_CERT_INVALID},
      {"ERR_CERT_WEAK_SIGNATURE_ALGORITHM", ERR_CERT_WEAK_SIGNATURE_ALGORITHM},
      {"ERR_CERT_WEAK_KEY", ERR_CERT_WEAK_KEY},
      {"ERR_CERT_NAME_CONSTRAINT_VIOLATION", ERR_CERT_NAME_CONSTRAINT_VIOLATION},
      {"ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", ERR_CERT_TRANSPARENCY_REQUIRED},
      {"ERR_EMPTY_RESPONSE", ERR_EMPTY_RESPONSE},
      {"ERR_NETWORK_CHANGED", ERR_NETWORK_CHANGED},
      // Chromium's own numbers for errors the layer's list does not name.
      {"ERR_ACCESS_DENIED", static_cast<cef_errorcode_t>(-10)},
      {"ERR_TUNNEL_CONNECTION_FAILED", static_cast<cef_errorcode_t>(-111)},
      {"ERR_UNKNOWN_URL_SCHEME", static_cast<cef_errorcode_t>(-302)},
      {"ERR_TOO_MANY_REDIRECTS", static_cast<cef_errorcode_t>(-310)},
      {"ERR_INVALID_AUTH_CREDENTIALS", static_cast<cef_errorcode_t>(-338)},
  };
  auto it = codes.find(name);
  // document_failed passes the name on as text beside this code, so an unlisted error can still be
  // told apart there.
  return it == codes.end() ? ERR_FAILED : it->second;
}

cef_resource_type_t resource_type_of(const std::string& type, bool main_frame) {
  // Settled before the table because only a document's type depends on its frame; a script in the
  // main frame is still RT_SCRIPT.
  if (type == "Document") return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  static const std::map<std::string, cef_resource_type_t> types = {
      {"Stylesheet", RT_STYLESHEET},
      {"Script", RT_SCRIPT},
      {"Image", RT_IMAGE},
      {"Font", RT_FONT_RESOURCE},
      {"Media", RT_MEDIA},
      {"XHR", RT_XHR},
      {"Fetch", RT_XHR},
      {"Ping", RT_PING},
      {"Prefetch", RT_PREFETCH},
      {"CSPViolationReport", RT_CSP_REPORT},
      {"EventSource", RT_SUB_RESOURCE},
      {"Manifest", RT_SUB_RESOURCE},
  };
  auto it = types.find(type);
  // An absent type arrives as an empty string and ends here too.
  return it == types.end() ? RT_SUB_RESOURCE : it->second;
}

std::string mime_of(const std::string& content_type) {
  // Without a ';' find gives npos and substr keeps the whole value. "Text/HTML ; charset=utf-8"
  // becomes "text/html ", and the loops below then trim the space.
  std::string m = lower(content_type.substr(0, content_type.find(';')));
  while (!m.empty() && m.back() == ' ') m.pop_back();
  while (!m.empty() && m.front() == ' ') m.erase(m.begin());
  return m;
}

// The whole storage, not only the text: a string that was moved from or
// shortened keeps old characters past its end.
void wipe(std::string& text) {
  // A plain memset just before the text is dropped could be optimised away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(text.data(), text.capacity());
  // Cleansing leaves the length as it was, so this must follow to make the string empty.
  text.clear();
}

void wipe(std::u16string& text) {
  // capacity() counts characters but the call takes bytes: 20 characters are 40 bytes.
  OPENSSL_cleanse(text.data(), text.capacity() * sizeof(char16_t));
  text.clear();
}

// The shape stays and only string values are emptied: {"a": ["x", 1]} becomes {"a": ["", 1]}.
// Member names are not touched.
void wipe(Json& j) {
  if (j.is_string()) {
    // The reference reaches the string stored in the value; get<std::string>() would wipe a copy.
    wipe(j.get_ref<std::string&>());
  } else if (j.is_structured()) {
    for (auto& v : j) wipe(v);
  }
}

}  // namespace kelvarin::cef::chromium
