// Secrets in the Secret Service through libsecret (see secret_store.h).

#include "kelvarin/os/secret_store.h"

#include <cstdlib>
#include <libsecret/secret.h>

namespace kelvarin::os {
namespace {

// Stores, reads and removes secrets through libsecret's blocking calls, finding each by its key-id
// attribute under one shared schema. The three operations first check that a session bus is named,
// then turn a failure into error text through take_error. The schema is static, so the pointer
// handed to libsecret stays valid, and the entry with a null name ends its attribute list.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.kelvarin.VaultKey",
      SECRET_SCHEMA_NONE,
      {{"key-id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

// Takes ownership of `error` and frees it once its text is copied. Null is allowed: a lookup that
// finds nothing sets no error, and the fallback text is used.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

bool secret_service_reachable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

std::expected<void, std::string> secret_store_put(std::string_view id, std::string_view label,
                                                  std::span<const std::uint8_t> secret) {
  if (!secret_service_reachable()) return std::unexpected(std::string("No session bus"));
  std::string id_text(id), label_text(label);
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  // An item already stored under the same key-id is updated, not doubled. The attribute pairs are
  // variadic, so the closing nullptr is required.
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), value,
                                                  nullptr, &error, "key-id", id_text.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok) return std::unexpected(take_error(error, "The keyring refused the secret"));
  return {};
}

std::expected<void, std::string> secret_store_get(std::string_view id,
                                                  const std::function<void(std::span<const std::uint8_t>)>& use) {
  if (!secret_service_reachable()) return std::unexpected(std::string("No session bus"));
  std::string id_text(id);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "key-id", id_text.c_str(), nullptr);
  if (!value) return std::unexpected(take_error(error, "The keyring holds no such key"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to `value`, so the span holds only during this call; `use` must copy anything
  // it wants to keep.
  use(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
  secret_value_unref(value);
  return {};
}

std::expected<void, std::string> secret_store_remove(std::string_view id) {
  if (!secret_service_reachable()) return std::unexpected(std::string("No session bus"));
  std::string id_text(id);
  GError* error = nullptr;
  // FALSE without an error means nothing matched, so removing an absent id succeeds.
  if (!secret_password_clear_sync(schema(), nullptr, &error, "key-id", id_text.c_str(), nullptr) && error)
    return std::unexpected(take_error(error, "The keyring did not answer"));
  return {};
}

}  // namespace kelvarin::os
