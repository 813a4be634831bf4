// Shortcut icons and the shortcut editor (see home_shortcuts.h).
#include "kelvarin/ui/pages/home_shortcuts.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "kelvarin/base/text.h"
#include "kelvarin/core/shortcut_icons.h"
#include "kelvarin/search/input_resolution.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// Turns finished icon jobs into textures. The list is swapped out under the lock and the textures
// are made after it is released, so a job posting its result waits only for the swap.
void take_icon_results(ui::PagesState& ui) {
  std::vector<ui::ShortcutIconResult> taken;
  {
    std::lock_guard lock(ui.shortcut_icon_results->mutex);
    taken.swap(ui.shortcut_icon_results->results);
  }
  for (ui::ShortcutIconResult& r : taken) {
    // Stays empty when the job found no picture or the texture could not be created. The entry is
    // stored even so, and then means "finished, without an icon".
    std::optional<ImTextureID> texture;
    if (r.picture) {
      ImTextureID id = texture_store().create("shortcut-" + r.address, r.picture->width, r.picture->height,
                                              r.picture->rgba, PixelFormat::Rgba);
      if (id) texture = id;
    }
    auto [it, inserted] = ui.shortcut_icon_textures.try_emplace(r.address, texture);
    // A second result for the same address replaces the first. The old texture is queued for
    // release, since overwriting the entry would lose its only handle here.
    if (!inserted) {
      if (it->second) ui.textures_to_release.push_back(*it->second);
      it->second = texture;
    }
  }
}

}  // namespace

// Gives the icon for one address and starts its fetch on the first request. An empty return means
// either that the job is still running or that it ended without an icon. Results are taken in
// first, so an icon that has just arrived can be drawn in this same call.
std::optional<ImTextureID> refresh_shortcut_icons(ui::PagesState& ui, const core::Profile& profile,
                                                  std::string_view address) {
  take_icon_results(ui);
  const std::string key(address);
  // The address is marked before the thread starts, so repeated calls while drawing start one job.
  // Nothing here removes the mark, so a fetch that failed is not repeated by later calls.
  if (!ui.shortcut_icons_requested.contains(key)) {
    ui.shortcut_icons_requested.insert(key);
    // std::thread copies its arguments, so the job holds no reference to the profile or the page
    // state, and its shared pointer keeps the result list alive after detaching.
    std::thread(fetch_shortcut_icon_job, key, core::shortcut_icons_folder(profile.folder),
                profile.settings.auto_shortcut_icons, ui.shortcut_icon_results)
        .detach();
  }
  auto it = ui.shortcut_icon_textures.find(key);
  if (it == ui.shortcut_icon_textures.end()) return std::nullopt;
  return it->second;
}

// Runs on its own thread and posts a result even when no picture was found, so that the address
// still gets its entry in the texture map.
void fetch_shortcut_icon_job(std::string address, std::optional<std::filesystem::path> icon_folder, bool auto_icons,
                             std::shared_ptr<ui::ShortcutIconResults> results) {
  ui::ShortcutIconResult result{address, std::nullopt};
  if (auto picture = core::fetch_shortcut_icon(icon_folder, address, auto_icons))
    result.picture = RgbaImage{picture->width, picture->height, std::move(picture->pixels)};
  {
    std::lock_guard lock(results->mutex);
    results->results.push_back(std::move(result));
  }
  // Asked for after the result is in the list, so the repaint it causes can find it.
  request_repaint();
}

// Accepts only input that resolves to a web address, passes the check (a set result from it means
// refusal) and uses https. The URL's serialised form is returned, not the typed text.
std::optional<std::string> shortcut_address(std::string_view typed) {
  const search::ResolvedInput resolved = search::resolve_input(typed);
  const auto* web = std::get_if<search::WebAddress>(&resolved);
  if (!web || search::check_web_address(web->url) || web->url.scheme() != "https") return std::nullopt;
  return web->url.href();
}

// Cuts by code points, not bytes, so a multi-byte character is never split: "é" takes two bytes in
// UTF-8 but counts once towards the limit.
std::string shortcut_name(std::string_view typed) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < typed.size() && count < kShortcutNameLength; ++count)
    base::next_code_point(typed, pos);
  return std::string(typed.substr(0, pos));
}

// Returns true only when the shortcut was added. A blank name or a full list is refused without a
// message; a bad address sets the status line. The two texts are cleared on success only, so a
// refused entry can be corrected.
bool save_shortcut(core::Profile& profile, std::string& name_text, std::string& address_text) {
  if (base::trim_ascii_whitespace(name_text).empty()) return false;
  if (profile.settings.shortcuts.size() >= kMaxShortcuts) return false;
  const std::optional<std::string> address = shortcut_address(address_text);
  if (!address) {
    profile.status = "Enter a valid HTTPS website address.";
    return false;
  }
  profile.settings.shortcuts.emplace_back(shortcut_name(name_text), *address);
  core::save_settings(profile);
  name_text.clear();
  address_text.clear();
  return true;
}

// Draws the editor for one frame. The typed text lives in the caller's strings, and `close` is
// only ever set to true here, so the caller must reset it before opening the editor again.
void shortcut_editor(float width, const PagePalette& palette, std::string& name_text, std::string& address_text,
                     bool& close, core::Profile& profile) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  // With no vertical spacing, the Dummy items below set the gaps between the lines.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(98, 52, 210, 255));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.subtle);
  ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
  ImGui::BeginGroup();
  // An item without height that stretches the group to the full width, however short the labels
  // are.
  ImGui::Dummy(ImVec2(width, 0));
  // Reserves the square for the mark; its rectangle then places the painting. The inset of 9 on
  // each side leaves an 18 by 18 icon.
  ImGui::Dummy(ImVec2(36, 36));
  const ImVec2 mark_min = ImGui::GetItemRectMin(), mark_max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_gradient_pill(draw, mark_min, mark_max, 0, 1);
  paint_icon(draw, ImVec2(mark_min.x + 9, mark_min.y + 9), ImVec2(mark_max.x - 9, mark_max.y - 9), IconKind::Plus,
             kWhite);
  ImGui::SameLine(0, 6);
  ImGui::BeginGroup();
  translated_label({"Add a shortcut", 17.0f, palette.text}, true);
  translated_label({"Pin a favourite site to your home page", 12.0f, kMutedText}, true);
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 14));
  translated_label({"Name", 12.0f, kMutedText});
  text_field("##shortcut-name", name_text, "", width, "Name");
  ImGui::Dummy(ImVec2(0, 8));
  translated_label({"Address", 12.0f, kMutedText});
  text_field("##shortcut-address", address_text, "https://example.org", width, "Address");
  ImGui::Dummy(ImVec2(0, 16));
  // Laid out from the right edge: "Save shortcut", then "Cancel" to its left.
  const float save_w = translated_text_width("Save shortcut", 13.0f) + 38;
  const float cancel_w = translated_text_width("Cancel", 12.5f) + 26;
  const float left = ImGui::GetCursorPosX();
  // With a width of 400, a save width of 130 and a cancel width of 70, "Cancel" starts at 400 -
  // 130 - 6 - 70 = 194 and ends at 264; after the gap of 6, "Save shortcut" runs from 270 to 400.
  ImGui::SetCursorPosX(left + width - save_w - 6 - cancel_w);
  if (chip_button(palette, "Cancel", ChipStyle::Theme)) close = true;
  ImGui::SameLine(0, 6);
  // Saving is tried only on a click, and a refused save leaves the editor open.
  if (gradient_button("Save shortcut") && save_shortcut(profile, name_text, address_text)) close = true;
  ImGui::EndGroup();
  // The counts must match the three colours and three style variables pushed at the top.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

}  // namespace kelvarin::ui
