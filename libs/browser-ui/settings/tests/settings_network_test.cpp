// The Network card: the proxy and DNS-over-HTTPS fields as they are left,
// and the restart that applies them.

#include <gtest/gtest.h>

#include "support/settings_fixture.h"

namespace kelvarin::ui {
namespace {

using testing::Drawn;
using testing::SettingsFixture;

// The field under a stacked block's choice: left part of the card, below the bar.
ImVec2 field_below(const Drawn& d, std::string_view segment, float field_width) {
  const TracedText* t = d.text(segment);
  EXPECT_NE(t, nullptr) << segment;
  if (!t) return {};
  return ImVec2(t->min.x - 13 + field_width / 2, t->max.y + 34);
}

TEST(NetworkCard, ProxyFieldStoresTrimmedAcceptedTextsAndRefusesOthers) {
  struct Case {
    std::string typed;
    std::optional<std::string> stored;  // none: refused
  };
  const Case cases[] = {
      {"  proxy.local:3128  ", "proxy.local:3128"},
      {"socks5://[::1]:1080", "socks5://[::1]:1080"},
      {"   ", ""},
      {"proxy.local", std::nullopt},
      {"proxy.local:99999", std::nullopt},
      {"ftp://proxy.local:21", std::nullopt},
      {"bad host:80", std::nullopt},
  };
  SettingsFixture f;
  f.ui.settings.settings_search_text = "proxy";
  f.frame();
  f.click("Manual");
  ASSERT_EQ(f.profile().settings.proxy_mode, "manual");
  EXPECT_TRUE(f.ui.settings.network_restart_pending);
  for (const Case& c : cases) {
    f.profile().status.reset();
    const std::string before = f.profile().settings.proxy_server;
    f.type_and_enter(field_below(f.last(), "System", 260), c.typed);
    if (c.stored) {
      EXPECT_EQ(f.profile().settings.proxy_server, *c.stored) << c.typed;
      EXPECT_FALSE(f.profile().status.has_value()) << c.typed;
      EXPECT_EQ(f.stored().proxy_server, *c.stored) << c.typed;
    } else {
      EXPECT_EQ(f.profile().settings.proxy_server, before) << c.typed;
      EXPECT_EQ(f.profile().status, "Enter the proxy as host:port, for example proxy.example.org:8080.") << c.typed;
    }
    // The field keeps the text as typed (an emptied one is refilled).
    if (!c.typed.empty()) { EXPECT_EQ(f.ui.settings.proxy_server_text, c.typed) << c.typed; }
  }
  // Another choice keeps the server; choosing Manual again shows it.
  f.profile().settings.proxy_server = "proxy.local:3128";
  f.click("System");
  EXPECT_EQ(f.profile().settings.proxy_server, "proxy.local:3128");
}

TEST(NetworkCard, DnsAddressMustBeHttpsWithoutCredentials) {
  const std::pair<std::string, bool> cases[] = {
      {"https://dns.example.net/dns-query", true},
      {"  https://dns.example.net/dns-query  ", true},
      {"http://dns.example.net/dns-query", false},
      {"https://user:secret@dns.example.net/dns-query", false},  // would sit in the settings in the clear
      {"https://:secret@dns.example.net/dns-query", false},
      {"https://dns.example.net/" + std::string(400, 'q'), false},
  };
  SettingsFixture f;
  f.ui.settings.settings_search_text = "private dns";
  f.frame();
  f.click("Custom");
  ASSERT_EQ(f.profile().settings.private_dns, "custom");
  for (const auto& [typed, accepted] : cases) {
    f.profile().status.reset();
    f.profile().settings.private_dns_url = "https://old.example/dns-query";
    f.type_and_enter(field_below(f.last(), "Off", 360), typed);
    if (accepted) {
      EXPECT_EQ(f.profile().settings.private_dns_url, "https://dns.example.net/dns-query") << typed;
    } else {
      EXPECT_EQ(f.profile().settings.private_dns_url, "https://old.example/dns-query") << typed;
      EXPECT_EQ(f.profile().status, "Enter an https:// address for the DNS-over-HTTPS server.") << typed;
    }
  }
}

TEST(NetworkCard, RestartIsOfferedOnlyWhereTheWindowCanComeBack) {
  SettingsFixture f;
  f.ui.settings.settings_category = 6;
  EXPECT_FALSE(f.frame().shows("Restart to apply"));
  f.click("No proxy");
  EXPECT_EQ(f.stored().proxy_mode, "direct");
  ASSERT_TRUE(f.last().shows("Restart Kelvarin"));
  Drawn d = f.click("Restart Kelvarin");
  ASSERT_EQ(d.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::RestartBrowser>(d.commands[0]));

  SettingsFixture priv(true);
  priv.ui.settings.settings_category = 6;
  priv.ui.settings.network_restart_pending = true;
  d = priv.frame();
  EXPECT_TRUE(d.shows("Restart to apply"));
  EXPECT_TRUE(d.shows("Close this private window and open a new one to apply."));
  EXPECT_FALSE(d.shows("Restart Kelvarin"));
}

}  // namespace
}  // namespace kelvarin::ui
