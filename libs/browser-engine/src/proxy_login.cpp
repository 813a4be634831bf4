// The private DNS proxy's per-run login, kept for the engine's
// authentication callback. Only a proxy challenge from that host and port
// gets it: a web server asking for a login never sees it.

#include "kelvarin/engine/proxy_login.h"

#include <string.h>

#include <mutex>

#include "kelvarin/engine/cef_binding.h"

namespace kelvarin::engine {
namespace {

std::mutex g_login_mutex;
std::optional<ProxyLogin> g_login;  // guarded by g_login_mutex; UI and IO threads

}  // namespace

void set_engine_proxy_login(std::optional<ProxyLogin> login) {
  std::lock_guard lock(g_login_mutex);
  g_login = std::move(login);
}

int answer_proxy_login(bool is_proxy, const std::string& host, int port, cef_auth_callback_t* callback) {
  if (!is_proxy || !callback || !callback->cont) return 0;
  std::optional<ProxyLogin> login;
  {
    std::lock_guard lock(g_login_mutex);
    if (!g_login || g_login->host != host || g_login->port != port) return 0;
    login = g_login;
  }
  CefText user = to_cef_text(login->username);
  CefText pass = to_cef_text(login->password.view());
  callback->cont(callback, user.get(), pass.get());
  // The UTF-16 copy of the password is ours: wipe it before it is freed.
  if (cef_string_t* s = pass.owned_string(); s && s->str) explicit_bzero(s->str, s->length * sizeof(char16_t));
  return 1;
}

}  // namespace kelvarin::engine
