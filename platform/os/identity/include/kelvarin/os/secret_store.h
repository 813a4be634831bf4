#pragma once

// Small secrets in the desktop's Secret Service (a keyring over D-Bus),
// filed under a caller's id. Without a session bus the store is not asked at
// all, so a headless session never waits for a keyring to be started.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::os {

// True when a session bus is named in the environment.
bool secret_service_reachable();

// Stores `secret` in the default collection; the error text is the
// service's.
std::expected<void, std::string> secret_store_put(std::string_view id, std::string_view label,
                                                  std::span<const std::uint8_t> secret);

// Hands the secret to `use` while the service's own (wiped) copy lives; an
// error text when it is missing or the service fails.
std::expected<void, std::string> secret_store_get(std::string_view id,
                                                  const std::function<void(std::span<const std::uint8_t>)>& use);

std::expected<void, std::string> secret_store_remove(std::string_view id);

}  // namespace kelvarin::os
