// The site panel's Site info tab: the spam verdict on the active address,
// the spam-check switch, the permissions saved for the site and the short
// block of facts about the window.

#include <algorithm>
#include <string>

#include "kelvarin/core/site_permissions.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/card.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/mirrored_rows.h"
#include "kelvarin/ui/window/site_panel.h"

namespace kelvarin::ui {
namespace {

// Draws the tab from top to bottom out of the SitePanelInput it is handed. What to say is decided
// elsewhere: spam_check_note picks between a note and the verdict box, spam_box gives the box its
// look, and saved_choices lists the rows that permission_row then lays out. Results leave by two
// routes. Resetting a permission or asking for a new check appends to the shared command list,
// while the spam switch works on the settings directly and then calls save_settings.
constexpr ImU32 kAllowed = IM_COL32(18, 140, 70, 255);
constexpr ImU32 kBlocked = IM_COL32(214, 36, 36, 255);

// Indexed by SavedChoice::kind, which is also cast to core::PermissionKind, so the order here must
// follow that enum. saved_choices yields kinds 0 to 5, which these six entries cover.
constexpr std::string_view kKindLabels[] = {"Camera",        "Microphone", "Location",
                                            "Notifications", "Clipboard",  "Multiple downloads"};

void spam_box_view(const BoxLook& look) {
  filled_card(look.fill, 12, ImVec2(12, 12), [&] {
    strong_label(look.title, 14, look.text_color);
    wrapped_label(look.text, 11.5f, look.text_color);
  });
}

// One saved choice: its icon and kind, then its state and "Reset" at the
// row's far end; mirrored right to left, each in a room of its own.
void permission_row(const ThemeColors& palette, const std::string& site, SavedChoice choice,
                    std::vector<ui::UiCommand>& commands) {
  // The rows repeat the same "Reset" button; the kind on the ID stack keeps their ids apart, and
  // saved_choices lists a kind at most once.
  ImGui::PushID(choice.kind);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool rtl = interface_right_to_left();
  // Measured on the translated words, so the columns shift with the language instead of
  // overlapping.
  const float reset_w = translated_text_width("Reset", 12.5f) + 26;
  const std::string_view state = choice.allowed ? "Allowed" : "Blocked";
  const float state_w = translated_text_width(state, 12);
  constexpr float kIcon = 22, kGap = 8;
  const float icon_left = rtl ? at.x + width - kIcon : at.x;
  const float reset_left = rtl ? at.x : at.x + width - reset_w;
  // With at.x 0, width 300, reset_w 60 and state_w 50, left to right puts Reset at 240, the state
  // at 182 and the kind's room at 30 to 174. Mirrored, Reset is at 0, the state at 68, the kind's
  // room at 126 to 270 and the icon at 278.
  const float state_left = rtl ? at.x + reset_w + kGap : reset_left - kGap - state_w;
  const float kind_left = rtl ? state_left + state_w + kGap : at.x + kIcon + kGap;
  // In a narrow panel the far edge could fall before the near one; the clamp then leaves a room of
  // zero width, not a negative one.
  const float kind_right = std::max(kind_left, rtl ? icon_left - kGap : state_left - kGap);
  // Painting the icon through the draw list takes no layout space, so this item reserves its
  // height and sets the least height of the row.
  ImGui::Dummy(ImVec2(width, kIcon));
  const float below = ImGui::GetCursorScreenPos().y;
  paint_permission_icon(ImGui::GetWindowDrawList(), icon_left + kIcon / 2, at.y + 11, 16,
                        static_cast<PermissionIconKind>(choice.kind), kAccent);
  label_within(kind_left, kind_right, at.y + 2, [&] {
    translated_label(RichText{std::string(kKindLabels[choice.kind]), 13, {}});
  });
  // The cursor is about to jump back up for the state and the button, so the lowest point reached
  // is carried along by hand.
  float bottom = std::max(below, ImGui::GetCursorScreenPos().y);
  ImGui::SetCursorScreenPos(ImVec2(state_left, at.y + 4));
  translated_label(RichText{std::string(state), 12, choice.allowed ? kAllowed : kBlocked}, true);
  ImGui::SetCursorScreenPos(ImVec2(reset_left, at.y - 3));
  // A press only queues the command; this row still shows the old state for the current frame.
  if (chip_button(palette, "Reset", ChipStyle::Theme))
    commands.emplace_back(ui::command::ResetSitePermission{
        site, std::string(core::permission_name(static_cast<core::PermissionKind>(choice.kind)))});
  bottom = std::max(bottom, ImGui::GetCursorScreenPos().y);
  ImGui::SetCursorScreenPos(ImVec2(at.x, bottom));
  // Moving the cursor does not by itself extend the window's content; an empty item at the new
  // position does.
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
}

}  // namespace

void site_panel_info(const SitePanelInput& in, std::vector<ui::UiCommand>& commands) {
  const ThemeColors palette = theme_colors(current_visuals().dark_mode);
  strong_label("Safety check", 16);
  panel_space(8);
  // Missing settings count as checking switched off, so the note is shown and no verdict is read.
  const bool spam_check = in.settings && in.settings->spam_check;
  if (auto note = spam_check_note(spam_check, in.private_window, in.address)) {
    wrapped_label(*note, 12, kMutedText);
  } else {
    // A null pointer and an empty optional both end up as no verdict, which spam_box shows as
    // still checking.
    const std::optional<privacy::SpamVerdict> verdict =
        in.spam_verdict ? *in.spam_verdict : std::optional<privacy::SpamVerdict>{};
    spam_box_view(spam_box(verdict));
    // The details need a finished verdict that brought some text; otherwise the box stands alone.
    if (verdict && verdict->state != privacy::SpamState::Checking && !verdict->text.empty()) {
      panel_space(6);
      // A quiet header: grey text, no fill of its own.
      ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
      ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(0, 0, 0, 0));
      ImGui::PushStyleColor(ImGuiCol_HeaderHovered, palette.hover);
      ImGui::PushStyleColor(ImGuiCol_HeaderActive, palette.hover);
      // The toolkit's own text has no shaping: the word is ours, beside the
      // arrow, at the row's far end when mirrored.
      const bool open =
          ImGui::TreeNodeEx("##spam-details", ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_Framed);
      // Matches the four pushes above and comes before the details text, which is given its own
      // colour.
      ImGui::PopStyleColor(4);
      // These read the header just submitted, so they must come before another item is added.
      const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      const float mid = (lo.y + hi.y) / 2;
      if (interface_right_to_left())
        paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(hi.x - pad.x, mid), {HAlign::Right, VAlign::Center},
                              "Details", kBodySize, kMutedText);
      else
        paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(lo.x + ImGui::GetFontSize() + pad.x * 3, mid),
                              {HAlign::Left, VAlign::Center}, "Details", kBodySize, kMutedText);
      // The painted word is not an item, so the last item is still the header and receives this
      // description.
      describe_last_item(AccessRole::ToggleButton, translate("Details").view(), {.checked = open});
      // NoTreePushOnOpen means an open header pushes nothing, so there is no TreePop to pair with
      // it.
      if (open) wrapped_label(verdict->text, 10.5f, kMutedText);
    }
    panel_space(6);
    if (chip_button(palette, "Check again", ChipStyle::Theme)) commands.emplace_back(ui::command::RecheckSpam{});
  }
  panel_space(10);
  if (in.settings) {
    // The switch at the row's far end, its left end when mirrored.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const EndControlRow row = end_control_row(at.x, ImGui::GetContentRegionAvail().x, 44, interface_right_to_left());
    label_within(row.label_left, row.label_right, at.y, [] {
      translated_label(RichText{"Check pages for spam", 13, {}});
    });
    // Where the label ended, kept because the switch is placed back at the row's top; the next row
    // starts below the lower of the two.
    const float below = ImGui::GetCursorScreenPos().y;
    ImGui::SetCursorScreenPos(ImVec2(row.control_left, at.y));
    if (toggle_switch(palette.line, in.settings->spam_check, "Check pages for spam") && in.save_settings)
      in.save_settings();
    ImGui::SetCursorScreenPos(ImVec2(at.x, std::max(below, ImGui::GetCursorScreenPos().y)));
  }
  wrapped_label("Only the page address is sent to " + in.spam_service_host +
                    ", never its content. Internal and private-network addresses are never sent.",
                10.5f, kMutedText);
  panel_space(12);
  // An address without a site key, or a panel without settings, skips the whole section, heading
  // included.
  if (auto site = core::site_key(in.address); site && in.settings) {
    strong_label("Site permissions", 16);
    panel_space(6);
    const std::vector<SavedChoice> choices = saved_choices(*in.settings, *site);
    if (choices.empty()) {
      wrapped_label(
          "This site has no saved choices. Camera, microphone, location, notifications and the clipboard are "
          "blocked until you allow them.",
          11.5f, kMutedText);
    }
    for (SavedChoice choice : choices) permission_row(palette, *site, choice, commands);
  }
  panel_space(14);
  ImGui::Separator();
  panel_space(10);
  wrapped_label("Current address", kBodySize);
  // A wrap position of 0 wraps at the edge of the window's content region. TextUnformatted prints
  // the address as it is, so a percent sign in it is not taken as a format.
  ImGui::PushTextWrapPos(0);
  ImGui::PushFont(font_for_size(kSmallSize));
  ImGui::TextUnformatted(in.address.c_str());
  ImGui::PopFont();
  ImGui::PopTextWrapPos();
  panel_space(16);
  wrapped_label("Profile: " + in.profile_name, kBodySize);
  wrapped_label(in.notice, kBodySize);
  wrapped_label("Camera, microphone, location and popup requests are denied by default.", kBodySize);
}

}  // namespace kelvarin::ui
