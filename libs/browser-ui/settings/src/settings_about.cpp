// The About category: the browser, its engine, the profile and its data
// folder, and the collapsible table of what is available.

#include <array>

#include <imgui.h>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/style.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {
namespace {

// Draws the About card and a fold-out feature table afresh on every frame, so the order of the
// calls is the layout. The card reads the profile and the engine text from the section context and
// answers its buttons by queueing commands, not by acting on the spot. The table ignores the
// context: its rows come from a constant array compiled into the program, and whether it is open
// is kept in ImGui's own storage for the window. Nothing here changes a setting.
enum class FeatureStatus : std::uint8_t { Implemented = 0, Limited = 1, Planned = 2 };

// The views point at string literals, which live as long as the program, so a row owns nothing and
// the array can be constexpr.
struct Feature {
  std::string_view name;
  FeatureStatus status;
  std::string_view note;
};

using enum FeatureStatus;
// Rows are shown in this order. The count must follow the list: too many rows fail to compile, but
// too few compile and add blank ones marked Implemented, because a status of zero is Implemented.
constexpr std::array<Feature, 20> kFeatures = {{
    {"Chromium (CEF) HTML / CSS / JavaScript", Implemented,
     "The system's Chromium renders every page; proprietary codecs (H.264/AAC) depend on its build."},
    {"Tabs and navigation", Implemented,
     "Create, close, duplicate, pin, reorder, reopen; lazy engine views; docked developer tools."},
    {"History and bookmarks", Implemented,
     "SQLite per profile; search, date filters, import and export (HTML and Chrome JSON)."},
    {"Session recovery", Implemented, "Transactional normal-session snapshots; no private recovery."},
    {"Private browsing", Implemented,
     "Separate process; Chromium keeps cache, cookies and storage in memory only. No extensions, saved passwords "
     "or spam checks."},
    {"Tracker blocking", Implemented,
     "3,500+ ad and tracker domains plus curated analytics rules, checked on every request with per-page "
     "counters."},
    {"Third-party protection", Implemented, "Strict cross-site resource blocking and a third-party cookie block."},
    {"HTTPS-only", Implemented,
     "Initial URL upgrades; request and navigation downgrade rejection; certificate verification stays enabled."},
    {"Privacy signals", Implemented,
     "Global Privacy Control and Do Not Track headers; tracking parameters stripped from addresses."},
    {"WebRTC", Implemented, "Only proxied UDP is used, so local network addresses are not exposed."},
    {"Downloads", Implemented, "Multi-connection downloads with pause, resume, cookies and a download manager."},
    {"Passwords and autofill", Implemented,
     "Encrypted vault (XChaCha20-Poly1305), login-password verification before every use, origin-checked "
     "filling."},
    {"Extensions", Implemented, "Import Chrome extensions (Manifest V3), toolbar icons and popups."},
    {"DevTools, print and reader view", Implemented,
     "Docked DevTools, Print / Save as PDF (Ctrl+P) and a clean Reader view (Ctrl+Alt+R)."},
    {"Proxy controls", Implemented, "Use the system proxy, connect directly, or set a manual HTTP/HTTPS/SOCKS proxy."},
    {"Private DNS", Implemented,
     "Optional DNS-over-HTTPS (Cloudflare, Google, Quad9 or your own server), off by default. Runs through a local "
     "relay, so it is not used with a manual proxy."},
    {"Fingerprinting protection", Limited,
     "Chromium storage partitioning is on; there is no active anti-fingerprinting yet."},
    {"Signed updates", Limited,
     "Signature and rollback verification library is built; the release feed and installer are not."},
    {"Encrypted sync", Planned, "Needs a Kelvarin sync service; nothing is synced and no telemetry is sent."},
    {"Localization", Limited,
     "Menus and settings in 13 Indian languages (Hindi, Bengali, Marathi, Tamil, Telugu, Gujarati, Kannada, "
     "Malayalam, Punjabi, Odia, Assamese, Urdu, Nepali) with proper script shaping; Sanskrit, Konkani, Maithili, "
     "Dogri, Bodo, Kashmiri and Sindhi use the closest of these; Meitei and Santali stay English for now. "
     "Translations are first-pass and need native review; right-to-left layout is not mirrored."},
}};

constexpr ImU32 kImplementedGreen = IM_COL32(23, 138, 89, 255);

// Draws one name and value line with the values aligned in a column that starts 110 pixels from
// the left.
void info_row(std::string_view name, std::string_view value, const ThemeColors& palette) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Painting on the draw list does not move the layout cursor. The name is centred at y + 10, the
  // middle of the 20 pixel high space reserved next.
  paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 10), {HAlign::Left, VAlign::Center}, name,
                        12.5f, kGrey);
  // This reserves the name column. A fixed width lines the values up whatever the name, but a
  // translated name wider than 110 would run into its value.
  ImGui::Dummy(ImVec2(110, 20));
  ImGui::SameLine(0, 0);
  RichText rich;
  rich.text = std::string(value);
  rich.color = palette.text;
  translated_label(rich, true);
}

}  // namespace

void about_card(SectionContext& cx) {
  const ThemeColors& p = cx.palette;
  ImGui::BeginGroup();
  // The position must be read before the Dummy, which moves the cursor on; the ring is then
  // painted into the 64 by 64 space it reserved.
  const ImVec2 ring = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(64, 64));
  paint_gradient_ring(ImGui::GetWindowDrawList(), ring, ImVec2(ring.x + 64, ring.y + 64), 0);
  ImGui::SameLine(0, 10);
  // The inner group makes the three labels one item beside the ring. Without it the second label
  // would start a new line under the ring.
  ImGui::BeginGroup();
  label("Kelvarin Browser", 20, p.text);
  label("Version 1.1.1", 12.5f, kGrey);
  label("Private search. A safer internet.", 12.5f, kGrey);
  ImGui::EndGroup();
  ImGui::EndGroup();
  space(12);
  // The engine names itself once it runs; nothing is claimed before.
  const std::string engine =
      cx.ui.engine_version_text.empty() ? std::string("Chromium (not started yet)") : cx.ui.engine_version_text;
  info_row("Engine", engine, p);
  info_row("Profile", cx.profile.name, p);
  // A profile without a folder is a private window, so the optional is tested before it is read.
  const std::string folder =
      cx.profile.folder ? cx.profile.folder->string() : std::string("Private window (nothing is saved)");
  info_row("Data folder", folder, p);
  space(10);
  // With no folder there is nothing to open. SameLine sits inside the branch, so the About button
  // then starts the line by itself.
  if (cx.profile.folder) {
    if (chip_button(p, "Open data folder", ChipStyle::Theme)) cx.commands.push_back(ui::command::OpenDataFolder{});
    ImGui::SameLine();
  }
  if (chip_button(p, "About page", ChipStyle::Theme))
    cx.commands.push_back(ui::command::Navigate{std::string(base::kAboutAddress)});
}

void feature_availability_table(SectionContext&) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The id also depends on ImGui's id stack, so the table must be drawn under the same stack each
  // frame to find its flag again. A missing flag reads as closed.
  const ImGuiID id = ImGui::GetID("feature-availability");
  bool open = storage->GetBool(id, false);
  // Measured on the translated text so the clickable area fits the language in use. The text
  // starts 20 pixels in, after the triangle, which leaves 4 at the end.
  const float w = translated_text_width("Feature availability", 13) + 24;
  AccessState state;
  // The state is taken before the click is known. On the frame of a click the triangle still shows
  // the old direction while the rows below already follow the new one.
  state.checked = open;
  Response r = interactive_rect("feature-availability", ImVec2(w, 22), AccessRole::ToggleButton,
                                translate("Feature availability").view(), state);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float cy = (r.min.y + r.max.y) / 2;
  // The disclosure triangle: right while closed, down while open.
  if (open)
    dl->AddTriangleFilled(ImVec2(r.min.x + 3, cy - 3), ImVec2(r.min.x + 13, cy - 3), ImVec2(r.min.x + 8, cy + 3),
                          kGrey);
  else
    dl->AddTriangleFilled(ImVec2(r.min.x + 5, cy - 5), ImVec2(r.min.x + 11, cy), ImVec2(r.min.x + 5, cy + 5), kGrey);
  paint_translated_text(dl, ImVec2(r.min.x + 20, cy), {HAlign::Left, VAlign::Center}, "Feature availability", 13,
                        kGrey);
  if (r.clicked) {
    open = !open;
    storage->SetBool(id, open);
  }
  // Leaving here, before Indent, keeps Indent and Unindent paired.
  if (!open) return;
  ImGui::Indent(20);
  for (const Feature& f : kFeatures) {
    RichText name;
    name.text = std::string(f.name);
    translated_label(name, true);
    ImGui::SameLine();
    // Anything that is neither Implemented nor Limited reads as Planned, so a fourth status would
    // need its own word here.
    const std::string_view word = f.status == Implemented ? "Implemented" : f.status == Limited ? "Limited" : "Planned";
    RichText status;
    status.text = std::string(word);
    status.size = 11;
    status.color = f.status == Implemented ? kImplementedGreen : kGrey;
    translated_label(status, true);
    label(f.note, 11, kGrey);
    space(4);
  }
  ImGui::Unindent(20);
}

}  // namespace kelvarin::ui::settings
