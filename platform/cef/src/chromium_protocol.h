// Reading the DevTools protocol's messages: tolerant lookups of JSON members
// (the protocol leaves many out) and Chromium's own names of network errors,
// resource types and content types, as the layer's values.
#pragma once

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvarin/cef/cef_capi.h"

namespace kelvarin::cef::chromium {

using Json = nlohmann::json;

inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Const lookups never use operator[]: on a const object a missing key is
// undefined behaviour, and the protocol leaves many members out.
inline const Json& jget(const Json& j, const char* key) {
  static const Json missing;
  if (!j.is_object()) return missing;
  auto it = j.find(key);
  return it == j.end() ? missing : *it;
}

inline std::string jstr(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

inline double jnum(const Json& j, const char* key, double fallback = 0) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

inline bool jbool(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Secrets (passwords of logins and of the forms a page fills or submits)
// pass the layer as text; every copy it makes is wiped before it is let go.
void wipe(std::string& text);
void wipe(std::u16string& text);
// Every string value in `j`, however deep.
void wipe(Json& j);

// Chromium's own name of a network error ("net::ERR_..." or "ERR_...") as
// the layer's error code; ERR_FAILED for a name it does not know.
cef_errorcode_t error_code_of(std::string name);

// The protocol's resource type of a request as the layer's.
cef_resource_type_t resource_type_of(const std::string& type, bool main_frame);

// The media type of a Content-Type value, lower case, without parameters.
std::string mime_of(const std::string& content_type);

}  // namespace kelvarin::cef::chromium
