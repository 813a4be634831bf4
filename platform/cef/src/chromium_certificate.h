// Certificates as the browser reads them: DER bytes from Chromium parsed
// with OpenSSL into the layer's certificate and principal objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/cef/cef_capi.h"

namespace kelvarin::cef {

struct CertificateName {
  std::string common_name;
  std::vector<std::string> organizations;
  std::vector<std::string> units;
  // The common name, else the first organisation, else the first unit.
  std::string display_name() const;
};

struct CertificateFacts {
  CertificateName subject, issuer;
  std::vector<uint8_t> serial;                // big-endian, no sign byte
  int64_t valid_start = 0, valid_expiry = 0;  // microseconds since 1601 UTC
  std::vector<uint8_t> der;
};

// nullopt for bytes that are not one whole DER certificate.
std::optional<CertificateFacts> parse_certificate(const std::vector<uint8_t>& der);

// The browser's object for a chain (leaf first, then its issuers); null when
// the leaf cannot be read. Issuers that cannot be read are left out.
cef_x509certificate_t* make_certificate(const std::vector<std::vector<uint8_t>>& chain);

// Chromium's certificate error name ("net::" prefix optional) as status bits.
uint32_t cert_status_of(const std::string& error_name);

}  // namespace kelvarin::cef
