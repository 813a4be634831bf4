/*
 * Pins down how answers per site and the proxy choice are held in Settings and read back.
 * Addresses go through site_key, which gives an origin or nothing, and the permission tests use
 * such origins directly as keys of the site_permissions map. The proxy tables fill proxy_mode and
 * proxy_server and compare what engine_proxy_setting returns. Settings objects are local to a test
 * or a table row, so no state passes between cases.
 */
#include "kelvarin/core/site_permissions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvarin::core {
namespace {

// A port equal to the scheme's default is dropped even when written out: https with 443 loses it,
// https with 8443 keeps it. User info, path, query and fragment never reach the key, and a
// subdomain keeps its own key.
TEST(SiteKey, SchemeHostAndAnExplicitPortOnly) {
  const struct {
    const char* address;
    // None means the address cannot hold answers. A file address gets a key only if it names a
    // host, and a blob address gets none although an https origin is inside it.
    std::optional<std::string> key;
  } cases[] = {
      {"https://mail.example.test:443/inbox?x=1#top", "https://mail.example.test"},
      {"https://mail.example.test:8443/inbox", "https://mail.example.test:8443"},
      {"HTTPS://Mail.EXAMPLE.Test/", "https://mail.example.test"},
      {"http://user:pw@shop.test:80/cart", "http://shop.test"},
      {"https://münchen.test/", "https://xn--mnchen-3ya.test"},
      {"http://[2001:DB8::1]:8080/", "http://[2001:db8::1]:8080"},
      {"https://sub.shop.test/", "https://sub.shop.test"},
      {"file:///home/user/a.html", std::nullopt},
      {"file://server/share/a.html", "file://server"},
      {"blob:https://a.test/5d1e", std::nullopt},
      {"data:text/plain,hello", std::nullopt},
      {"not an address", std::nullopt},
      {" https://a.test/", "https://a.test"},  // the parser itself drops outer blanks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(site_key(c.address), c.key);
  }
}

TEST(SitePermissions, StoreLookUpAndRemove) {
  Settings s;
  const std::string site = "https://meet.test";
  EXPECT_EQ(site_permission(s, site, PermissionKind::Camera), StoredPermission::NotSet);

  set_site_permission(s, site, PermissionKind::Camera, true);
  // There is one yes or no per site and kind, so this call must replace the stored true.
  set_site_permission(s, site, PermissionKind::Camera, false);
  EXPECT_EQ(site_permission(s, site, PermissionKind::Camera), StoredPermission::Blocked) << "the second answer wins";
  EXPECT_EQ(site_permission(s, site, PermissionKind::Microphone), StoredPermission::NotSet);
  EXPECT_EQ(site_permission(s, "https://other.test", PermissionKind::Camera), StoredPermission::NotSet);

  set_site_permission(s, site, PermissionKind::MultipleDownloads, true);
  // Comparing the whole map also shows that the look-ups above inserted nothing for the microphone
  // or the other site.
  EXPECT_EQ(s.site_permissions, (SitePermissions{{site, {{"camera", false}, {"multiple-downloads", true}}}}));
  EXPECT_EQ(site_permission(s, site, PermissionKind::MultipleDownloads), StoredPermission::Allowed);

  remove_site_permission(s, site, "location");  // not there: nothing
  remove_site_permission(s, "https://nowhere.test", "camera");
  // Removal takes the stored name, not a PermissionKind.
  remove_site_permission(s, site, "camera");
  EXPECT_EQ(s.site_permissions, (SitePermissions{{site, {{"multiple-downloads", true}}}}));
  remove_site_permission(s, site, "multiple-downloads");
  EXPECT_TRUE(s.site_permissions.empty()) << "a site without answers goes";

  // An empty entry read from storage stays until a removal touches it.
  s.site_permissions["https://empty.test"];
  EXPECT_EQ(site_permission(s, "https://empty.test", PermissionKind::Location), StoredPermission::NotSet);
  // The name was never stored here, yet the site must go: what counts is that no answers are left,
  // not that one was erased.
  remove_site_permission(s, "https://empty.test", "location");
  EXPECT_TRUE(s.site_permissions.empty());
}

// These names are the keys of the stored answers, so renaming one would leave existing answers
// unfound.
TEST(SitePermissions, KindsAreStoredByTheirNames) {
  const struct {
    PermissionKind kind;
    const char* name;
  } cases[] = {
      {PermissionKind::Camera, "camera"},       {PermissionKind::Microphone, "microphone"},
      {PermissionKind::Location, "location"},   {PermissionKind::Notifications, "notifications"},
      {PermissionKind::Clipboard, "clipboard"}, {PermissionKind::MultipleDownloads, "multiple-downloads"},
  };
  for (const auto& c : cases) {
    Settings s;
    set_site_permission(s, "https://a.test", c.kind, true);
    EXPECT_TRUE(s.site_permissions["https://a.test"].contains(c.name)) << c.name;
  }
}

// The port may have one plus sign and leading zeros, and comes out as a plain number from 1 to
// 65535: "+065535" gives 65535, while 65536 is refused. The twenty-digit port does not even fit 64
// bits, so parsing must survive overflow. Schemes match in lower case only.
TEST(ProxyServer, AcceptedTextsAndWhatTheEngineGets) {
  const struct {
    const char* text;
    std::optional<std::string> engine;  // none: refused
  } cases[] = {
      {"proxy.corp.test:8080", "proxy.corp.test:8080"},
      {"  socks5://127.0.0.1:1080 ", "socks5://127.0.0.1:1080"},
      {"https://proxy_1.test:443", "https://proxy_1.test:443"},
      {"[::1]:3128", "[::1]:3128"},
      {"proxy.test:+8080", "proxy.test:8080"},
      {"proxy.test:008080", "proxy.test:8080"},
      {"proxy.test:+065535", "proxy.test:65535"},
      {"SOCKS5://proxy.test:1080", std::nullopt},
      {"ftp://proxy.test:21", std::nullopt},
      {"proxy.test:0", std::nullopt},
      {"proxy.test:000", std::nullopt},
      {"proxy.test:65536", std::nullopt},
      {"proxy.test:99999999999999999999", std::nullopt},
      {"proxy.test", std::nullopt},
      {"proxy.test:", std::nullopt},
      {"proxy.test:+", std::nullopt},
      {"proxy.test:++80", std::nullopt},
      {"proxy.test:-80", std::nullopt},
      {"proxy.test:80a", std::nullopt},
      {":8080", std::nullopt},
      {"proxy/x.test:8080", std::nullopt},
      {"proxy x.test:8080", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The check and the engine setting must agree on each text, or a server could be accepted and
    // then not used.
    EXPECT_EQ(check_proxy_server(c.text), c.engine.has_value());
    Settings s;
    s.proxy_mode = "manual";
    s.proxy_server = c.text;
    EXPECT_EQ(engine_proxy_setting(s), c.engine);
  }
}

// Modes match exactly, so "Manual" gives nothing even with a good server, and "direct" ignores the
// server text.
TEST(ProxyServer, ModeChoosesTheArgument) {
  const struct {
    const char* mode;
    const char* server;
    std::optional<std::string> engine;
  } cases[] = {
      {"direct", "proxy.test:8080", "direct"},
      {"system", "proxy.test:8080", std::nullopt},
      {"manual", "", std::nullopt},
      {"Manual", "proxy.test:8080", std::nullopt},
      {"weird", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Settings s;
    s.proxy_mode = c.mode;
    s.proxy_server = c.server;
    EXPECT_EQ(engine_proxy_setting(s), c.engine);
  }
}

}  // namespace
}  // namespace kelvarin::core
