// The Network card: the proxy, private DNS and the restart that applies them.

#include <array>

#include <imgui.h>

#include "kelvarin/base/text.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/dns/resolver.h"
#include "kelvarin/ui/foundation/segmented_choice.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {
namespace {

// Labels and values pair up by index: "No proxy" at 1 is stored as "direct" at 1. Reorder or
// extend both arrays together, and keep the default at index 0.
constexpr std::array<std::string_view, 3> kProxyLabels = {"System", "No proxy", "Manual"};
constexpr std::array<std::string_view, 3> kProxyValues = {"system", "direct", "manual"};
constexpr std::array<std::string_view, 5> kDnsLabels = {"Off", "Cloudflare", "Google", "Quad9", "Custom"};
constexpr std::array<std::string_view, 5> kDnsValues = {"off", "cloudflare", "google", "quad9", "custom"};

// Finds the segment to highlight for a stored value: "manual" gives 2 in `kProxyValues`.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& values, std::string_view value) {
  // Starts at 1 because index 0 is also the answer for no match, so an unknown or empty value
  // shows as the first choice.
  for (std::size_t i = 1; i < N; ++i)
    if (values[i] == value) return i;
  return 0;
}

// Every edit in this card ends here: one flag reports the change, the other brings up the restart
// row.
void stored_change(SectionContext& cx) {
  cx.changed = true;
  cx.ui.network_restart_pending = true;
}

void proxy_server_field(SectionContext& cx) {
  std::string& text = cx.ui.proxy_server_text;
  // The field edits its own buffer, not the setting; an empty buffer is filled from the saved
  // value.
  if (text.empty()) text = cx.settings().proxy_server;
  FieldResult f = text_field("proxy-server", text, "host:port  or  socks5://host:port", 260, ImVec2(10, 6),
                             translate("Proxy").view());
  // Nothing is checked or stored while typing, only in the frame the field is left, so a
  // half-typed address never reaches the settings.
  if (!f.lost_focus) return;
  const std::string trimmed(base::trim_unicode_whitespace(text));
  // An empty text skips the check and is stored as no server. A refused one leaves the old setting
  // in place and the typed text in the buffer for correction.
  if (!trimmed.empty() && !core::check_proxy_server(trimmed)) {
    cx.profile.status = "Enter the proxy as host:port, for example proxy.example.org:8080.";
    return;
  }
  cx.settings().proxy_server = trimmed;
  stored_change(cx);
}

// Works like the proxy field: own buffer, then check and store on leaving, with surrounding white
// space trimmed first.
void dns_address_field(SectionContext& cx) {
  std::string& text = cx.ui.private_dns_url_text;
  if (text.empty()) text = cx.settings().private_dns_url;
  FieldResult f = text_field("private-dns-url", text, "https://dns.example.org/dns-query", 360, ImVec2(10, 6),
                             translate("Private DNS").view());
  if (!f.lost_focus) return;
  const std::string trimmed(base::trim_unicode_whitespace(text));
  // The check also refuses a user name or password, which would sit in the
  // settings in the clear.
  if (!trimmed.empty() && !dns::is_valid_doh_url(trimmed)) {
    cx.profile.status = "Enter an https:// address for the DNS-over-HTTPS server.";
    return;
  }
  cx.settings().private_dns_url = trimmed;
  stored_change(cx);
}

}  // namespace

void settings_section_network(SectionContext& cx) {
  core::Settings& s = cx.settings();
  constexpr std::string_view t1 = "Proxy";
  constexpr std::string_view d1 = "How Kelvarin reaches the internet. Changes apply after a restart.";
  if (row_matches(cx.query, t1, d1))
    stacked_block(cx.palette, t1, d1, [&] {
      // A result comes only when a segment is picked; picking "Manual" yields 2 and stores
      // "manual".
      if (auto i = segmented_choice(cx.palette, kProxyLabels, index_of(kProxyValues, s.proxy_mode))) {
        s.proxy_mode = std::string(kProxyValues[*i]);
        stored_change(cx);
      }
      // Read after the choice is stored, so the address field appears in the same frame. Switching
      // to another mode hides it but keeps the saved server.
      if (s.proxy_mode == "manual") {
        space(8);
        proxy_server_field(cx);
      }
    });
  constexpr std::string_view t2 = "Private DNS";
  constexpr std::string_view d2 =
      "Look up website names with DNS-over-HTTPS so your network cannot read them. Off by default. Not used with "
      "a manual proxy.";
  if (row_matches(cx.query, t2, d2))
    stacked_block(cx.palette, t2, d2, [&] {
      if (auto i = segmented_choice(cx.palette, kDnsLabels, index_of(kDnsValues, s.private_dns))) {
        s.private_dns = std::string(kDnsValues[*i]);
        stored_change(cx);
      }
      // Only "custom" uses a typed address; the saved one stays when another provider is chosen.
      if (s.private_dns == "custom") {
        space(8);
        dns_address_field(cx);
      }
    });
  // Nothing in this card clears the flag, so the row stays even if a choice is put back.
  if (!cx.ui.network_restart_pending) return;
  constexpr std::string_view t3 = "Restart to apply";
  // A private window cannot come back after a restart: it is not offered there.
  const std::string_view d3 = cx.profile.is_private ? "Close this private window and open a new one to apply."
                                                    : "Kelvarin reopens with your tabs.";
  if (!row_matches(cx.query, t3, d3)) return;
  setting_row(cx.palette, t3, d3, [&](RightToLeft& cell) {
    // The row keeps its text, which tells what to do instead, but its control cell stays empty.
    if (cx.profile.is_private) return;
    cell.place(gradient_button_size("Restart Kelvarin"));
    // Queued as a command, so the rest of the frame is still drawn before anything acts on it.
    if (gradient_button("Restart Kelvarin")) cx.commands.push_back(ui::command::RestartBrowser{});
  });
}

}  // namespace kelvarin::ui::settings
