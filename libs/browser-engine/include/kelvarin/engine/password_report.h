#pragma once

// The page agent's "save" report read without a general JSON parser, so
// that every buffer the password passes through is one we wipe.

#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/engine/secret_text.h"

namespace kelvarin::engine {

struct PasswordReport {
  std::string user;
  SecretText password;
};

// A JSON object whose members are strings, numbers, booleans or null; "u"
// and "p" when they are strings (else empty). None for any other text.
std::optional<PasswordReport> read_password_report(std::string_view json);

}  // namespace kelvarin::engine
