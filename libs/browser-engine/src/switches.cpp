// The Chromium switches of every engine process. Pop-ups are judged by the
// browser itself, so Chromium's own blocker is off; WebRTC may not leak
// addresses around the proxy.

#include "kelvarin/engine/switches.h"

#include <mutex>

#include "handler_bodies.h"

namespace kelvarin::engine {
namespace {

std::mutex g_proxy_mutex;
std::optional<std::string> g_proxy;  // guarded by g_proxy_mutex; any thread

}  // namespace

void set_engine_proxy(std::optional<std::string> choice) {
  std::lock_guard lock(g_proxy_mutex);
  g_proxy = std::move(choice);
}

std::optional<std::string> engine_proxy() {
  std::lock_guard lock(g_proxy_mutex);
  return g_proxy;
}

std::vector<EngineSwitch> engine_switches(const EngineAppData& app, const std::optional<std::string>& proxy) {
  std::vector<EngineSwitch> out;
  for (const char* name :
       {"disable-background-networking", "disable-sync", "disable-breakpad", "disable-component-update",
        "disable-domain-reliability", "no-pings", "disable-popup-blocking", "noerrdialogs"}) {
    out.push_back({name, std::nullopt});
  }
  if (proxy) {
    if (*proxy == "direct") {
      out.push_back({"no-proxy-server", std::nullopt});
    } else {
      out.push_back({"proxy-server", *proxy});
    }
  }
  // No "load-extension": its value is split at every comma, so the folders
  // go to the engine one by one instead (see start_engine).
  if (app.devtools_port != 0) out.push_back({"remote-allow-origins", "devtools://devtools"});
  out.push_back({"force-webrtc-ip-handling-policy", "disable_non_proxied_udp"});
  out.push_back({"disable-features", "WebGPU,ServiceWorkerAutoPreload"});
  return out;
}

namespace bodies {

void append_engine_switches(const EngineAppData& app, cef_command_line_t* command_line) {
  if (!command_line) return;
  const std::optional<std::string> proxy = engine_proxy();
  for (const EngineSwitch& s : engine_switches(app, proxy)) {
    CefText name = to_cef_text(s.name);
    if (s.value) {
      CefText value = to_cef_text(*s.value);
      if (command_line->append_switch_with_value)
        command_line->append_switch_with_value(command_line, name.get(), value.get());
    } else if (command_line->append_switch) {
      command_line->append_switch(command_line, name.get());
    }
  }
}

}  // namespace bodies
}  // namespace kelvarin::engine
