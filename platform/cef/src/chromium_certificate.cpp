/*
 * Turns DER certificates into plain facts and wraps them in reference-counted objects for the
 * browser. make_certificate parses the first entry of a chain as the leaf, counts the issuers that
 * parse, and hands both to a certificate object, which creates principal and binary objects when
 * asked. OpenSSL structures live only inside parse_certificate; what leaves it is copied, so the
 * objects do not depend on them. Separately, cert_status_of maps Chromium's error names to status
 * bits.
 */
#include "chromium_certificate.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>

#include "object.h"
#include "text.h"

namespace kelvarin::cef {
namespace {

// Collects the values of one attribute in the order the name holds them. The search starts at -1,
// before the first entry, and each later call resumes after the last hit until the index turns
// negative.
std::vector<std::string> entries(X509_NAME* name, int nid) {
  std::vector<std::string> out;
  if (!name) return out;
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* text = nullptr;
    // OpenSSL allocates the converted text, so it is freed on each pass. A negative length means
    // the conversion failed, and that value is skipped; the free then gets a null pointer, which
    // it accepts.
    int n = ASN1_STRING_to_UTF8(&text, data);
    if (n >= 0 && text) out.emplace_back(reinterpret_cast<char*>(text), static_cast<size_t>(n));
    OPENSSL_free(text);
  }
  return out;
}

CertificateName name_of(X509_NAME* name) {
  CertificateName n;
  auto cn = entries(name, NID_commonName);
  // A name may carry several common names; only the first is kept.
  if (!cn.empty()) n.common_name = cn.front();
  n.organizations = entries(name, NID_organizationName);
  n.units = entries(name, NID_organizationalUnitName);
  return n;
}

// A missing or unreadable time becomes 0. Otherwise the seconds between 1601 and 1970 are added
// before scaling to microseconds: 1970-01-01 00:00:00 UTC gives 11644473600000000. timegm reads
// the fields as UTC, so the machine's time zone has no effect.
int64_t time_of(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  int64_t unix_seconds = static_cast<int64_t>(timegm(&tm));
  return (unix_seconds + 11644473600LL) * 1000000LL;
}

// Holds its own copy of the name, so it stays usable after the certificate object it came from is
// released.
struct CPrincipal : LayerObject<cef_x509cert_principal_t, CPrincipal> {
  CertificateName name;
  explicit CPrincipal(CertificateName n) : name(std::move(n)) {
    cef.get_display_name = [](cef_x509cert_principal_t* s) { return make_userfree(from(s)->name.display_name()); };
    cef.get_common_name = [](cef_x509cert_principal_t* s) { return make_userfree(from(s)->name.common_name); };
    cef.get_organization_names = [](cef_x509cert_principal_t* s, cef_string_list_t list) {
      if (!list) return;
      for (auto& o : from(s)->name.organizations) {
        auto text = u16(o);
        cef_string_t str = borrow(text);
        cef_string_list_append(list, &str);
      }
    };
  }
};

// Carries the leaf's facts in full, but of the issuers only their number.
struct CCertificate : LayerObject<cef_x509certificate_t, CCertificate> {
  CertificateFacts leaf;
  size_t issuers = 0;
  CCertificate(CertificateFacts f, size_t n) : leaf(std::move(f)), issuers(n) {
    cef.get_subject = [](cef_x509certificate_t* s) { return (new CPrincipal(from(s)->leaf.subject))->get(); };
    cef.get_issuer = [](cef_x509certificate_t* s) { return (new CPrincipal(from(s)->leaf.issuer))->get(); };
    cef.get_serial_number = [](cef_x509certificate_t* s) { return (new BinaryValue(from(s)->leaf.serial))->get(); };
    cef.get_valid_start = [](cef_x509certificate_t* s) { return cef_basetime_t{from(s)->leaf.valid_start}; };
    cef.get_valid_expiry = [](cef_x509certificate_t* s) { return cef_basetime_t{from(s)->leaf.valid_expiry}; };
    cef.get_derencoded = [](cef_x509certificate_t* s) { return (new BinaryValue(from(s)->leaf.der))->get(); };
    cef.get_issuer_chain_size = [](cef_x509certificate_t* s) { return from(s)->issuers; };
  }
};

}  // namespace

std::string CertificateName::display_name() const {
  if (!common_name.empty()) return common_name;
  // An empty first organisation falls through to the units, even if a later organisation has text.
  if (!organizations.empty() && !organizations.front().empty()) return organizations.front();
  if (!units.empty()) return units.front();
  return {};
}

std::optional<CertificateFacts> parse_certificate(const std::vector<uint8_t>& der) {
  // The limit of 16777216 bytes also keeps the size within the long that d2i_X509 takes.
  if (der.empty() || der.size() > (1u << 24)) return std::nullopt;
  // d2i_X509 moves this pointer past what it read, which is what lets the check below notice
  // leftover bytes.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return std::nullopt;
  // Trailing bytes mean this was not one certificate.
  if (p != der.data() + der.size()) {
    X509_free(cert);
    return std::nullopt;
  }
  CertificateFacts f;
  f.subject = name_of(X509_get_subject_name(cert));
  f.issuer = name_of(X509_get_issuer_name(cert));
  // Only the magnitude is stored, in as few bytes as it needs: serial 256 becomes 01 00, and
  // serial 0 an empty vector.
  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
    f.serial.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, f.serial.data());
    BN_free(bn);
  }
  f.valid_start = time_of(X509_get0_notBefore(cert));
  f.valid_expiry = time_of(X509_get0_notAfter(cert));
  f.der = der;
  X509_free(cert);
  return f;
}

cef_x509certificate_t* make_certificate(const std::vector<std::vector<uint8_t>>& chain) {
  if (chain.empty()) return nullptr;
  auto leaf = parse_certificate(chain.front());
  if (!leaf) return nullptr;
  size_t issuers = 0;
  // Counting starts after the leaf. A chain of four with one unreadable issuer reports two.
  for (size_t i = 1; i < chain.size(); ++i)
    if (parse_certificate(chain[i])) ++issuers;
  return (new CCertificate(std::move(*leaf), issuers))->get();
}

uint32_t cert_status_of(const std::string& error_name) {
  std::string name = error_name.rfind("net::", 0) == 0 ? error_name.substr(5) : error_name;
  static const std::map<std::string, uint32_t> bits = {
      {"ERR_CERT_COMMON_NAME_INVALID", CERT_STATUS_COMMON_NAME_INVALID},
      {"ERR_CERT_DATE_INVALID", CERT_STATUS_DATE_INVALID},
      {"ERR_CERT_AUTHORITY_INVALID", CERT_STATUS_AUTHORITY_INVALID},
      {"ERR_CERT_NO_REVOCATION_MECHANISM", CERT_STATUS_NO_REVOCATION_MECHANISM},
      {"ERR_CERT_UNABLE_TO_CHECK_REVOCATION", CERT_STATUS_UNABLE_TO_CHECK_REVOCATION},
      {"ERR_CERT_REVOKED", CERT_STATUS_REVOKED},
      {"ERR_CERT_INVALID", CERT_STATUS_INVALID},
      {"ERR_CERT_WEAK_SIGNATURE_ALGORITHM", CERT_STATUS_WEAK_SIGNATURE_ALGORITHM},
      {"ERR_CERT_NON_UNIQUE_NAME", CERT_STATUS_NON_UNIQUE_NAME},
      {"ERR_CERT_WEAK_KEY", CERT_STATUS_WEAK_KEY},
      {"ERR_CERT_NAME_CONSTRAINT_VIOLATION", CERT_STATUS_NAME_CONSTRAINT_VIOLATION},
      {"ERR_CERT_VALIDITY_TOO_LONG", CERT_STATUS_VALIDITY_TOO_LONG},
      {"ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", CERT_STATUS_CT_COMPLIANCE_FAILED},
      {"ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN", CERT_STATUS_PINNED_KEY_MISSING},
  };
  if (name.empty()) return CERT_STATUS_NONE;
  auto it = bits.find(name);
  if (it != bits.end()) return it->second;
  // An unlisted certificate error still counts as invalid rather than passing as no error, while
  // names outside that family, such as ERR_CONNECTION_RESET, set no bits.
  return name.rfind("ERR_CERT_", 0) == 0 ? CERT_STATUS_INVALID : CERT_STATUS_NONE;
}

}  // namespace kelvarin::cef
