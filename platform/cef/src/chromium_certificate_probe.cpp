// The certificate a server presents, read through Chromium: while a load
// waits on a certificate error Chromium names no certificate, so a
// throwaway page of a context of its own (no cookies, no storage, errors
// ignored there only) opens the root of the address's origin, so no path
// or query of the page goes with it, and asks for the connection's chain.
// The certificate exception the user grants binds to that leaf.

#include "chromium_browser.h"
#include "chromium_objects.h"
#include "kelvarin/base/url.h"

namespace kelvarin::cef::chromium {

namespace {
// A server that holds the probe longer leaves the chain unknown.
constexpr std::chrono::milliseconds kProbeLimit{10000};
}  // namespace

// Any thread: `done` runs once, on the reader thread or the timer's, with
// the chain (leaf first), empty when it could not be read.
void Core::probe_certificate(const std::string& url, std::function<void(std::vector<std::vector<uint8_t>>)> done) {
  auto u = base::parse_url(url);
  if (!u || u->scheme() != "https" || !u->has_host()) return done({});
  const std::string origin = u->origin();
  {
    std::lock_guard lock(probe_mu);
    auto [it, first] = probes.try_emplace(origin);
    it->second.push_back(std::move(done));
    if (!first) return;
  }
  struct Probe {
    std::mutex mu;  // guards finished, context, target
    bool finished = false;
    std::string context, target;
  };
  auto probe = std::make_shared<Probe>();
  std::weak_ptr<Core> weak = weak_from_this();
  // Ends the probe once: the page and its context go with it.
  auto finish = [weak, probe, origin](std::vector<std::vector<uint8_t>> chain) {
    std::string context, target;
    {
      std::lock_guard lock(probe->mu);
      if (probe->finished) return;
      probe->finished = true;
      context = probe->context;
      target = probe->target;
    }
    auto c = weak.lock();
    if (!c) return;
    if (!target.empty()) c->send("Target.closeTarget", {{"targetId", target}}, {});
    if (!context.empty()) c->send("Target.disposeBrowserContext", {{"browserContextId", context}}, {});
    std::vector<std::function<void(std::vector<std::vector<uint8_t>>)>> waiting;
    {
      std::lock_guard lock(c->probe_mu);
      waiting = std::move(c->probes[origin]);
      c->probes.erase(origin);
    }
    for (auto& w : waiting) w(chain);
  };
  after(kProbeLimit, [finish] { finish({}); });
  bool own_window = windowed();
  send("Target.createBrowserContext", {{"disposeOnDetach", true}}, {},
       [weak, probe, finish, origin, own_window](const Json& made) {
         std::string context = jstr(jget(made, "result"), "browserContextId");
         auto c = weak.lock();
         if (!c || context.empty()) return finish({});
         {
           std::lock_guard lock(probe->mu);
           probe->context = context;
         }
         Json target = {{"url", "about:blank"}, {"browserContextId", context}};
         // On the private display a window of its own, away from the pages.
         if (own_window)
           target.update({{"newWindow", true}, {"left", 0}, {"top", 400}, {"width", 200}, {"height", 200}});
         c->send("Target.createTarget", target, {}, [weak, probe, finish, origin](const Json& created) {
           std::string target = jstr(jget(created, "result"), "targetId");
           auto c = weak.lock();
           if (!c || target.empty()) return finish({});
           {
             std::lock_guard lock(probe->mu);
             probe->target = target;
           }
           c->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                   [weak, probe, finish, origin](const Json& attached) {
                     std::string session = jstr(jget(attached, "result"), "sessionId");
                     auto c = weak.lock();
                     if (!c || session.empty()) return finish({});
                     c->send("Network.enable", Json::object(), session);
                     c->send("Security.setIgnoreCertificateErrors", {{"ignore", true}}, session);
                     c->send("Page.navigate", {{"url", origin + "/"}}, session,
                             [weak, probe, finish, origin, session](const Json&) {
                               // The connection's chain is known once the document is in.
                               auto ask = std::make_shared<std::function<void()>>();
                               *ask = [weak, probe, finish, origin, session, ask] {
                                 auto c = weak.lock();
                                 if (!c) return finish({});
                                 c->send("Network.getCertificate", {{"origin", origin}}, session,
                                         [weak, probe, finish, ask](const Json& reply) {
                                           auto chain = der_chain(jget(jget(reply, "result"), "tableNames"));
                                           auto c = weak.lock();
                                           bool over;
                                           {
                                             std::lock_guard lock(probe->mu);
                                             over = probe->finished;
                                           }
                                           if (!chain.empty() || !c || over) {
                                             *ask = nullptr;  // ends the cycle of references
                                             return finish(std::move(chain));
                                           }
                                           c->after(std::chrono::milliseconds(100), [ask] {
                                             if (*ask) (*ask)();
                                           });
                                         });
                               };
                               (*ask)();
                             });
                   });
         });
       });
}

}  // namespace kelvarin::cef::chromium
