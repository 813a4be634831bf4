// Cookies: the global cookie manager over the cookie store of the pages'
// context (the Storage domain; a private window's own context), with visits
// answered on the UI thread.

#include <algorithm>

#include "chromium_core.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

// The offset is the 11644473600 seconds between 1601 and 1970, so a Unix time of 1 becomes
// 11644473601000000. A fraction of a second survives down to the microsecond because the scaling
// happens before the cast.
int64_t to_cef_time(double unix_seconds) {
  // Microseconds since 1601.
  return static_cast<int64_t>(unix_seconds * 1e6) + 11644473600LL * 1000000LL;
}

bool cookie_matches(const Json& cookie, const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string scheme = lower(url.substr(0, scheme_end));
  std::string rest = url.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  std::string host = lower(rest.substr(0, path_start));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // A bracketed IPv6 host has colons of its own, so it is cut after the bracket: "[::1]:8080"
  // gives "[::1]", where cutting at the first colon would leave only "[".
  if (host.size() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  std::string path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  std::string domain = lower(jstr(cookie, "domain"));
  // A leading dot marks a cookie that subdomains share; without one the host must be equal.
  bool host_only = domain.empty() || domain[0] != '.';
  if (!host_only) domain = domain.substr(1);
  // The character before the suffix must be a dot: for the domain "example.com", "a.example.com"
  // passes, while "badexample.com" ends in the same text but is refused.
  if (host_only ? host != domain
                : !(host == domain || (host.size() > domain.size() &&
                                       host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                       host[host.size() - domain.size() - 1] == '.')))
    return false;
  std::string cpath = jstr(cookie, "path");
  if (cpath.empty()) cpath.push_back('/');
  if (path.rfind(cpath, 0) != 0) return false;
  // A prefix counts only at a segment boundary: the cookie path "/docs" covers "/docs" and
  // "/docs/a" but not "/docsets". One that ends in "/" already stops at a boundary.
  if (path.size() > cpath.size() && cpath.back() != '/' && path[cpath.size()] != '/') return false;
  if (jbool(cookie, "secure") && scheme != "https" && host != "localhost" && host != "127.0.0.1") return false;
  return true;
}

// The slots are plain C function pointers, so their lambdas capture nothing and get back to this
// object through `from(s)`. The core is held weakly: a manager may outlive its Chromium, and its
// slots then return 0.
struct CCookieManager : LayerObject<cef_cookie_manager_t, CCookieManager> {
  std::weak_ptr<Core> core;
  explicit CCookieManager(std::weak_ptr<Core> c) : core(std::move(c)) {
    // Returns 1 once the query is sent, before any visit. The visitor's reference travels through
    // the reply and the UI task, and every way out releases it once; when no cookie matches, that
    // release is all that happens.
    cef.visit_url_cookies = [](cef_cookie_manager_t* s, const cef_string_t* url, int include_http_only,
                               cef_cookie_visitor_t* visitor) {
      auto c = from(s)->core.lock();
      std::string address = u8(url);
      if (!c || !visitor || address.empty()) {
        release_ref(visitor);
        return 0;
      }
      // The reply function waits inside the core, so a strong pointer here would let the core keep
      // itself alive.
      std::weak_ptr<Core> weak = c;
      c->send("Storage.getCookies", c->in_context(Json::object()), {},
              [weak, address, include_http_only, visitor](const Json& reply) {
                auto c = weak.lock();
                if (!c) {
                  release_ref(visitor);
                  return;
                }
                std::vector<Json> matched;
                // An error reply has no "result"; it leaves the list empty and ends like a query
                // without matches.
                if (reply.contains("result") && jget(reply, "result").contains("cookies"))
                  for (auto& k : jget(jget(reply, "result"), "cookies"))
                    if (cookie_matches(k, address) && (include_http_only || !jbool(k, "httpOnly")))
                      matched.push_back(k);
                // Longer paths first, as a Cookie header lists them.
                std::stable_sort(matched.begin(), matched.end(), [](const Json& a, const Json& b) {
                  return jstr(a, "path").size() > jstr(b, "path").size();
                });
                c->post_ui([weak, matched, visitor] {
                  auto c = weak.lock();
                  int total = static_cast<int>(matched.size());
                  for (int i = 0; i < total && visitor->visit; ++i) {
                    auto& k = matched[static_cast<size_t>(i)];
                    // These strings stay in named locals because the cookie only borrows their
                    // text, which has to last through the visit call.
                    auto n = u16(jstr(k, "name")), v = u16(jstr(k, "value")), d = u16(jstr(k, "domain")),
                         p = u16(jstr(k, "path"));
                    cef_cookie_t cookie{};
                    cookie.size = sizeof cookie;
                    cookie.name = borrow(n);
                    cookie.value = borrow(v);
                    cookie.domain = borrow(d);
                    cookie.path = borrow(p);
                    cookie.secure = jbool(k, "secure");
                    cookie.httponly = jbool(k, "httpOnly");
                    double expires = jnum(k, "expires", -1);
                    // Session cookies, and those with a missing or non-positive expiry, are
                    // reported without one.
                    cookie.has_expires = !jbool(k, "session") && expires > 0;
                    if (cookie.has_expires) cookie.expires.val = to_cef_time(expires);
                    std::string same = jstr(k, "sameSite");
                    cookie.same_site = same == "Strict" ? CEF_COOKIE_SAME_SITE_STRICT_MODE
                                       : same == "Lax"  ? CEF_COOKIE_SAME_SITE_LAX_MODE
                                       : same == "None" ? CEF_COOKIE_SAME_SITE_NO_RESTRICTION
                                                        : CEF_COOKIE_SAME_SITE_UNSPECIFIED;
                    int remove = 0;
                    int more = visitor->visit(visitor, &cookie, i, total, &remove);
                    // A cookie is removed by writing it again under the same name, domain and path
                    // with an expiry one second into 1970. This comes before the check of `more`,
                    // so a visitor can delete a cookie and stop in the same call.
                    if (remove && c)
                      c->send("Storage.setCookies",
                              c->in_context({{"cookies",
                                              {{{"name", jstr(k, "name")},
                                                {"value", ""},
                                                {"domain", jstr(k, "domain")},
                                                {"path", jstr(k, "path")},
                                                {"expires", 1}}}}}),
                              {});
                    if (!more) break;
                  }
                  release_ref(visitor);
                });
              });
      return 1;
    };
    // An empty url or name matches any cookie, so both empty means the whole store of the pages'
    // context. Chromium's list is read first, since the callback is to be told how many cookies
    // went.
    cef.delete_cookies = [](cef_cookie_manager_t* s, const cef_string_t* url, const cef_string_t* name,
                            cef_delete_cookies_callback_t* callback) {
      auto c = from(s)->core.lock();
      if (!c) {
        release_ref(callback);
        return 0;
      }
      std::string address = u8(url), cookie_name = u8(name);
      std::weak_ptr<Core> weak = c;
      // Each path of the deletion must call this exactly once, as it gives up the callback's
      // reference. With the core gone the callback is released without being run.
      auto done = [weak, callback](int count) {
        auto c = weak.lock();
        if (!c) {
          release_ref(callback);
          return;
        }
        c->post_ui([callback, count] {
          if (callback && callback->on_complete) callback->on_complete(callback, count);
          release_ref(callback);
        });
      };
      c->send("Storage.getCookies", c->in_context(Json::object()), {},
              [weak, address, cookie_name, done](const Json& reply) {
                auto c = weak.lock();
                std::vector<Json> doomed;
                if (reply.contains("result") && jget(reply, "result").contains("cookies"))
                  for (auto& k : jget(jget(reply, "result"), "cookies"))
                    if ((address.empty() || cookie_matches(k, address)) &&
                        (cookie_name.empty() || jstr(k, "name") == cookie_name))
                      doomed.push_back(k);
                if (!c) {
                  done(0);
                  return;
                }
                // Clearing everything takes a single command; the list read before serves only for
                // the count.
                if (address.empty() && cookie_name.empty()) {
                  c->send("Storage.clearCookies", c->in_context(Json::object()), {},
                          [done, n = static_cast<int>(doomed.size())](const Json&) { done(n); });
                  return;
                }
                Json list = Json::array();
                for (auto& k : doomed)
                  list.push_back({{"name", jstr(k, "name")},
                                  {"value", ""},
                                  {"domain", jstr(k, "domain")},
                                  {"path", jstr(k, "path")},
                                  {"expires", 1}});
                // Nothing matched, so the callback gets 0 and no write goes out.
                if (list.empty()) {
                  done(0);
                  return;
                }
                c->send("Storage.setCookies", c->in_context({{"cookies", list}}), {},
                        [done, n = static_cast<int>(doomed.size())](const Json&) { done(n); });
              });
      return 1;
    };
    // The completion is posted, so it never runs inside this call, and a caller may finish its own
    // set-up after it returns.
    cef.flush_store = [](cef_cookie_manager_t* s, cef_completion_callback_t* callback) {
      auto c = from(s)->core.lock();
      if (!c) {
        release_ref(callback);
        return 0;
      }
      // Chromium writes its cookie store itself; the answer only comes later.
      c->post_ui([callback] {
        if (callback && callback->on_complete) callback->on_complete(callback);
        release_ref(callback);
      });
      return 1;
    };
  }
};

}  // namespace

// Every call makes a new manager object; managers of one core share its cookies because they keep
// none themselves.
cef_cookie_manager_t* new_cookie_manager(std::weak_ptr<Core> core) {
  return (new CCookieManager(std::move(core)))->get();
}

}  // namespace kelvarin::cef::chromium
