// The site panel's Security tab: the connection of the active page, its
// certificate problems and details, and what the engine enforces. The
// engine lines come from the switches it was started with, so they never
// claim more than it does.

#include <string>

#include "kelvarin/base/url.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/card.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/window/site_panel.h"

namespace kelvarin::ui {
namespace {

// Shows one of two views, chosen by whether there is a connection summary for an ordinary web
// page. Without one, the tab is a hint and the engine's rows. With one, connection_kind and
// connection_box turn the summary into a coloured status box, followed by the errors and the
// certificate's details. It queues no commands; its one action is copying the fingerprint to the
// clipboard.
constexpr ImU32 kProblemLine = IM_COL32(176, 48, 24, 255);

void status_box(const BoxLook& look, std::string_view line) {
  filled_card(look.fill, 12, ImVec2(12, 12), [&] {
    strong_label(look.title, 14, look.text_color);
    wrapped_label(line, 11, look.text_color);
  });
}

}  // namespace

void site_panel_security(const SitePanelInput& in) {
  strong_label("Connection security", 16);
  panel_space(10);
  const std::optional<SiteSecurity>* summary = in.security;
  const bool internal = in.address.starts_with(base::kInternalScheme);
  // An internal address takes this branch even if a summary is present, so connection details are
  // not shown for it.
  if (!summary || !summary->has_value() || internal) {
    wrapped_label("Open a website to see its connection and certificate details.", kBodySize, kMutedText);
    if (in.engine_switches) {
      panel_space(14);
      for (const StatusLine& line : engine_security_lines(*in.engine_switches))
        panel_text_row(line.caption, line.value);
    }
    return;
  }
  // Both layers, the pointer and the optional, hold a value here; the early return took the other
  // cases.
  const SiteSecurity& s = **summary;
  const BoxLook look = connection_box(connection_kind(s));
  // Follows the secure flag, not the kind, so a connection with certificate errors is titled as a
  // problem yet still names its TLS version.
  status_box(look, s.secure ? "Encrypted with " + s.tls_version
                            : std::string("This page does not use an encrypted HTTPS connection."));
  panel_space(10);
  for (const std::string& error : s.errors) wrapped_label("\xE2\x80\xA2 " + error, 11.5f, kProblemLine);
  // Either name is enough to show the certificate; with neither, the tab ends here, before the
  // closing sentence too.
  if (s.subject_name.empty() && s.issuer_name.empty()) return;
  panel_space(6);
  strong_label("Certificate", 13);
  panel_space(4);
  panel_detail_row("Issued to", s.subject_name);
  panel_detail_row("Organization", s.subject_organization);
  panel_detail_row("Issued by", s.issuer_name);
  panel_detail_row("Issuer organization", s.issuer_organization);
  panel_detail_row("Valid from", s.valid_from);
  panel_detail_row("Valid until", s.valid_until);
  if (s.extended_validation) panel_detail_row("Validation", "Extended validation");
  panel_detail_row("Serial number", s.serial_number);
  panel_detail_row("SHA-256 fingerprint", s.sha256_fingerprint);
  panel_detail_row("Certificate chain", chain_text(s.chain_length));
  if (!s.sha256_fingerprint.empty()) {
    // Shown in English whatever the language.
    const bool clicked = ImGui::Button("Copy fingerprint");
    // Described first so that the call is not skipped on the frame of a click.
    if (describe_last_item(AccessRole::PushButton, "Copy fingerprint") || clicked)
      ImGui::SetClipboardText(s.sha256_fingerprint.c_str());
  }
  // Without a switch list nothing is known about the engine, so the sentence is left out.
  if (in.engine_switches && certificates_verified(*in.engine_switches)) {
    panel_space(8);
    wrapped_label("Chromium validates certificates; verification is never bypassed.", 10.5f, kMutedText);
  }
}

}  // namespace kelvarin::ui
