// The connection and certificate facts of the page a tab shows, for the
// site panel. UI thread; every engine object taken is released.

#include <array>
#include <cstdio>

#include "kelvarin/base/hash.h"
#include "kelvarin/engine/render_display.h"
#include "kelvarin/engine/tab_operations.h"

namespace kelvarin::engine {
namespace {

// The colon goes in front of each part but the first, so empty input gives an empty string and
// there is no trailing separator.
std::string joined_hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (const std::string& b : hex_byte_list(bytes)) {
    if (!out.empty()) out += ':';
    out += b;
  }
  return out;
}

struct Principal {
  std::string name;
  std::string organization;
};

// Borrows the principal; the caller keeps its reference. A null principal or a missing getter
// leaves the fields empty. Of several organizations only the first is kept.
Principal read_principal(cef_x509cert_principal_t* principal) {
  Principal out;
  if (!principal) return out;
  if (principal->get_display_name) out.name = take_userfree_string(principal->get_display_name(principal));
  if (principal->get_organization_names) {
    cef_string_list_t list = cef_string_list_alloc();
    principal->get_organization_names(principal, list);
    auto names = cef_string_list_to_vec(list, true);
    if (!names.empty()) out.organization = names.front();
  }
  return out;
}

// Takes over the reference that the getter returned, so a call's result can be passed straight in
// and is released on return. Null gives an empty vector.
std::vector<uint8_t> bytes_of(cef_binary_value_t* value) {
  auto held = CefPtr<cef_binary_value_t>::adopt(value);
  return held ? binary_value_to_bytes(held.get()) : std::vector<uint8_t>{};
}

}  // namespace

// The caller passes -1 when the engine offers no version getter; that and unlisted numbers end in
// "Unknown".
std::string tls_version_name(int version) {
  switch (version) {
    case 3: return "TLS 1.0";
    case 4: return "TLS 1.1";
    case 5: return "TLS 1.2";
    case 6: return "TLS 1.3";
    case 7: return "TLS 1.3 over QUIC (HTTP/3)";
    default: return "Unknown";
  }
}

// The bits are tested one by one, so several problems can be listed, in table order: 0x5 gives the
// name mismatch and then the untrusted issuer. Bits outside the table add nothing.
std::vector<std::string> certificate_problems(uint32_t status) {
  static constexpr std::pair<uint32_t, const char*> kProblems[] = {
      {0x1, "Name does not match the site"},
      {0x2, "Certificate is expired or not yet valid"},
      {0x4, "Issuer is not trusted"},
      {0x40, "Certificate was revoked"},
      {0x80, "Certificate is invalid"},
      {0x100, "Weak signature algorithm"},
      {0x800, "Weak key"},
      {0x8000, "Validity period is too long"},
  };
  std::vector<std::string> out;
  for (auto [bit, text] : kProblems)
    if (status & bit) out.emplace_back(text);
  return out;
}

std::string format_certificate_time(int64_t microseconds_since_1601) {
  // 11,644,473,600 is the number of seconds from 1601 to 1970. An input of 0 therefore comes out
  // as "1601-01-01 00:00 UTC", not as an empty text.
  const int64_t unix_seconds = microseconds_since_1601 / 1'000'000 - 11'644'473'600;
  // Civil date from days since 1970 (floor division keeps early dates right).
  int64_t days = unix_seconds / 86400;
  int64_t rest = unix_seconds % 86400;
  // The % operator keeps the sign of the dividend. One second before 1970 gives days 0 and rest
  // -1, corrected here to day -1 and 86399, which is 1969-12-31 23:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Counts days from 1 March of year 0, so a leap day falls at the end of its counted year. An era
  // is 400 years, always 146097 days.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them from March span 153 days. Day 306 gives mp 10,
  // which is January, so line by line January and February get the next civil year.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld UTC", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest % 3600 / 60));
  return text;
}

// No value means there is no page entry to describe. Once there is an entry, a missing status or
// certificate returns the summary as filled so far. Function pointers are tested before use
// because an engine object may leave them null.
std::optional<SecuritySummary> security_summary(Engine& engine, uint64_t tab) {
  if (is_tab_crashed(engine, tab)) return std::nullopt;
  auto it = engine.browsers.find(tab);
  if (it == engine.browsers.end() || !it->second.browser || !it->second.browser->get_host) return std::nullopt;
  cef_browser_t* browser = it->second.browser.get();
  auto host = CefPtr<cef_browser_host_t>::adopt(browser->get_host(browser));
  if (!host || !host->get_visible_navigation_entry) return std::nullopt;
  auto entry = CefPtr<cef_navigation_entry_t>::adopt(host->get_visible_navigation_entry(host.get()));
  host.reset();
  if (!entry) return std::nullopt;
  SecuritySummary summary;
  if (!entry->get_sslstatus) return summary;
  auto status = CefPtr<cef_sslstatus_t>::adopt(entry->get_sslstatus(entry.get()));
  if (!status) return summary;
  summary.tls_version = tls_version_name(status->get_sslversion ? int(status->get_sslversion(status.get())) : -1);
  // A missing getter counts as status 0, so no problems are listed. The extended validation flag
  // sits in the same word and is read apart from the problem table.
  const uint32_t bits = status->get_cert_status ? uint32_t(status->get_cert_status(status.get())) : 0;
  summary.certificate_errors = certificate_problems(bits);
  summary.extended_validation = (bits & 0x10000) != 0;
  summary.secure_connection = status->is_secure_connection && status->is_secure_connection(status.get()) != 0;
  summary.insecure_content = status->get_content_status && status->get_content_status(status.get()) != 0;
  if (!status->get_x509_certificate) return summary;
  auto certificate = CefPtr<cef_x509certificate_t>::adopt(status->get_x509_certificate(status.get()));
  if (!certificate) return summary;
  cef_x509certificate_t* c = certificate.get();
  if (c->get_subject) {
    auto subject = CefPtr<cef_x509cert_principal_t>::adopt(c->get_subject(c));
    Principal p = read_principal(subject.get());
    summary.subject_name = std::move(p.name);
    summary.subject_organization = std::move(p.organization);
  }
  if (c->get_issuer) {
    auto issuer = CefPtr<cef_x509cert_principal_t>::adopt(c->get_issuer(c));
    Principal p = read_principal(issuer.get());
    summary.issuer_name = std::move(p.name);
    summary.issuer_organization = std::move(p.organization);
  }
  if (c->get_valid_start) summary.valid_from = format_certificate_time(c->get_valid_start(c).val);
  if (c->get_valid_expiry) summary.valid_until = format_certificate_time(c->get_valid_expiry(c).val);
  if (c->get_serial_number) summary.serial_number = joined_hex(bytes_of(c->get_serial_number(c)));
  // The fingerprint is the SHA-256 of the whole DER encoding, the same value that common
  // certificate tools show.
  if (c->get_derencoded) {
    const auto der = bytes_of(c->get_derencoded(c));
    const auto digest = base::sha256(std::span<const uint8_t>(der));
    summary.sha256_fingerprint = joined_hex(digest);
  }
  // The engine counts only the issuers, so the certificate itself is added: two issuers make a
  // chain of 3.
  summary.chain_length = c->get_issuer_chain_size ? c->get_issuer_chain_size(c) + 1 : 1;
  return summary;
}

}  // namespace kelvarin::engine
