#pragma once

// The login of the browser's own local proxy (the private DNS proxy), given
// to the engine when the proxy asks for it and to nobody else.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/engine/secret_text.h"

namespace kelvarin::engine {

struct ProxyLogin {
  std::string host;  // as the engine names the proxy: "127.0.0.1"
  uint16_t port = 0;
  std::string username;
  SecretText password;
};

// Any thread; none forgets the login.
void set_engine_proxy_login(std::optional<ProxyLogin> login);

// The body of the authentication callback: answers a proxy challenge of
// exactly our proxy with its login (1); anything else gets none (0), and
// the load fails as refused.
int answer_proxy_login(bool is_proxy, const std::string& host, int port, cef_auth_callback_t* callback);

}  // namespace kelvarin::engine
