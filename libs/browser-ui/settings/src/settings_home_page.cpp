// The Home page card of the Appearance category: the background (built-in
// wallpapers, the user's own picture, plain colours, the gradient), the
// tint and the three optional parts of the home page.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include <imgui.h>

#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/file_dialog.h"
#include "kelvarin/ui/pages/home_picture.h"
#include "kelvarin/ui/foundation/picker_threads.h"
#include "kelvarin/ui/foundation/picture_codec.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/pages/wallpapers.h"
#include "kelvarin/ui/foundation/icons.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {

// Draws the home page choices and keeps the background as one string in the settings: a wallpaper
// id, "color:" with a hex value, "none" or "custom". Each frame first collects the outcome of a
// picture chosen on a worker thread and makes sure the thumbnails are loaded, then draws the
// tiles. The tiles compare themselves with a copy of the setting taken before drawing, so a click
// changes the setting at once but the marks move on the next frame.
std::size_t wallpaper_columns(float available_width) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((available_width + 10) / 142)));
}

namespace {

// The hex text is what gets stored and rgb is what the tile paints, so both must spell the same
// colour: 1f1147 is 31, 17, 71.
struct Colour {
  std::string_view hex;
  ImU32 rgb;
  std::string_view name;
};

constexpr std::array<Colour, 6> kColours = {{
    {"1f1147", IM_COL32(31, 17, 71, 255), "Midnight"},
    {"2d1b69", IM_COL32(45, 27, 105, 255), "Violet"},
    {"0f3d57", IM_COL32(15, 61, 87, 255), "Deep sea"},
    {"14532d", IM_COL32(20, 83, 45, 255), "Forest"},
    {"7c2d12", IM_COL32(124, 45, 18, 255), "Ember"},
    {"e8eefc", IM_COL32(232, 238, 252, 255), "Cloud"},
}};

// The query must be one unbroken piece of this text, in lower case: "picture wall" matches,
// "wallpaper picture" does not.
constexpr std::string_view kBackgroundKeywords = "background picture wallpaper";

// Does nothing while there is no slot or no outcome in it. A failure only sets the status and
// leaves the background as it was.
void take_home_picture_result(SectionContext& cx) {
  if (!cx.ui.home_picture_result) return;
  std::optional<ui::HomePictureOutcome> outcome = take_home_picture_outcome(*cx.ui.home_picture_result);
  if (!outcome) return;
  if (!outcome->success) {
    cx.profile.status = outcome->message;
    return;
  }
  cx.settings().home_background = "custom";
  // The setting may have been "custom" already, in which case its text stays the same although the
  // picture is new. The key is cleared so that this change leaves a trace too.
  cx.pages.home_background_key.clear();
  cx.changed = true;
}

// Once per window, on the UI thread: the small thumbnails, not the pictures.
void load_wallpaper_thumbnails(SectionContext& cx) {
  // A filled list is the sign that the work is done. If no thumbnail could be loaded the list
  // stays empty and the next frame tries again.
  if (!cx.ui.wallpaper_thumbnails.empty()) return;
  for (const Wallpaper& w : wallpapers()) {
    const std::string_view bytes(reinterpret_cast<const char*>(w.thumbnail.data()), w.thumbnail.size());
    auto image = decode_picture(bytes, PictureFormat::Jpeg);
    // A picture that fails to decode, or gets no texture, is passed over and the others still
    // load.
    if (!image) continue;
    ImTextureID id = texture_store().create("bg-thumb-" + std::string(w.id), image->width, image->height, image->rgba,
                                            PixelFormat::Rgba);
    if (!id) continue;
    // Texture and id are added together, after both checks, so the same index in the two vectors
    // belongs to the same wallpaper.
    cx.ui.wallpaper_thumbnails.push_back(id);
    cx.ui.wallpaper_thumbnail_ids.emplace_back(w.id);
  }
}

void wallpaper_grid(SectionContext& cx, const std::string& current) {
  // A tile is 132 wide with a gap of 10, hence the 142. The last tile needs no gap, which is why
  // 10 is added to the width first: 558 gives exactly 4 columns, 557 gives 3, and a very narrow
  // window still gets 1.
  const std::size_t columns = wallpaper_columns(ImGui::GetContentRegionAvail().x);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Counts the tiles drawn, not the wallpapers visited, so a missing thumbnail leaves no hole.
  // With 4 columns, tiles 1 to 3 join the first and tile 4 opens a new row.
  std::size_t placed = 0;
  for (const Wallpaper& w : wallpapers()) {
    std::optional<ImTextureID> texture;
    // Looked up by id, because wallpapers passed over while loading make the positions in the two
    // lists differ.
    for (std::size_t i = 0; i < cx.ui.wallpaper_thumbnails.size() && i < cx.ui.wallpaper_thumbnail_ids.size(); ++i)
      if (cx.ui.wallpaper_thumbnail_ids[i] == w.id) texture = cx.ui.wallpaper_thumbnails[i];
    if (!texture) continue;
    if (placed % columns != 0)
      ImGui::SameLine(0, 10);
    else if (placed > 0)
      space(10);
    ++placed;
    const bool selected = w.id == current;
    AccessState state;
    state.selected = selected;
    Response r = interactive_rect(w.id, ImVec2(132, 74), AccessRole::PushButton, translate(w.title).view(), state);
    dl->AddImageRounded(*texture, r.min, r.max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 10);
    if (selected || r.hovered) {
      // The dark strip is 22 high and keeps the white title readable on a bright picture; the
      // title is centred 11 above the bottom edge.
      dl->AddRectFilled(ImVec2(r.min.x, r.max.y - 22), r.max, IM_COL32(0, 0, 0, 130), 10,
                        ImDrawFlags_RoundCornersBottom);
      paint_translated_text(dl, ImVec2((r.min.x + r.max.x) / 2, r.max.y - 11), {HAlign::Center, VAlign::Center},
                            w.title, 11.5f, kWhite);
    }
    if (selected)
      dl->AddRect(r.min, r.max, kAccent, 10, 0, 3.0f);
    else if (r.hovered)
      dl->AddRect(r.min, r.max, IM_COL32(229, 229, 229, 200), 10, 0, 1.5f);
    trace_rect(selected ? "wallpaper selected" : "wallpaper", r.min, r.max, 0, selected ? kAccent : 0, 10);
    if (r.clicked && !selected) {
      cx.settings().home_background = std::string(w.id);
      cx.changed = true;
    }
  }
}

// The folder is tested first, so a private window never reads the empty optional. With the error
// code, a failed lookup counts as no picture instead of throwing.
bool own_picture_present(const core::Profile& profile) {
  std::error_code ec;
  return profile.folder && std::filesystem::exists(*profile.folder / kHomePictureFile, ec);
}

void home_picture_buttons(SectionContext& cx, const std::string& current) {
  const bool present = own_picture_present(cx.profile);
  if (chip_button(cx.palette, "Upload your own picture…", ChipStyle::Theme)) {
    // The worker gets copies of the folder and the slot and no reference to the context, which it
    // could outlive. Its outcome comes back through the slot to take_home_picture_result.
    auto folder = cx.profile.folder;
    auto slot = cx.ui.home_picture_result;
    const bool started = slot && start_detached_worker([folder, slot] {
                           // The dialog is handed over as a function, so it opens on the worker
                           // and does not hold up the window.
                           choose_home_picture(folder, slot, [] {
                             FileDialogRequest request;
                             request.title = "Choose a picture";
                             request.filters = {{"Pictures", {"jpg", "jpeg", "png", "webp", "gif", "bmp"}}};
                             return run_file_dialog(request);
                           });
                         });
    if (!started) cx.profile.status = "The picture dialog could not be opened.";
  }
  // Offered only when the picture exists but something else is showing; the file stays in the
  // profile while another background is in use.
  if (present && current != "custom") {
    ImGui::SameLine();
    if (chip_button(cx.palette, "Use my picture", ChipStyle::Theme)) {
      cx.settings().home_background = "custom";
      cx.pages.home_background_key.clear();
      cx.changed = true;
    }
  }
  if (present) {
    ImGui::SameLine();
    if (chip_button(cx.palette, "Delete my picture", ChipStyle::Danger)) {
      std::error_code ec;
      // Reading the folder is allowed here because present can be true only when there is one.
      std::filesystem::remove(*cx.profile.folder / kHomePictureFile, ec);  // errors are ignored
      // The deleted picture was on show, so a built-in wallpaper takes its place; any other
      // background is kept. The id must match one in wallpapers() for a tile to be marked.
      if (current == "custom") cx.settings().home_background = "alpine-lake";
      cx.pages.home_background_key.clear();
      cx.changed = true;
    }
  }
  if (current == "custom") {
    ImGui::SameLine();
    label("Using your own picture", 12, kGrey);
  }
}

// The value serves as both the widget id and the text stored in the settings, so it must be unique
// among the tiles. Without a fill the tile shows the gradient.
void colour_tile(SectionContext& cx, std::string_view value, std::string_view name, const std::string& current,
                 std::optional<ImU32> fill) {
  Response r = interactive_rect(value, ImVec2(30, 30), AccessRole::PushButton, name);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  const bool selected = current == value;
  if (fill) {
    dl->AddCircleFilled(c, 14, *fill);
    if (!selected) dl->AddCircle(c, 14, cx.palette.line, 0, 1.0f);
  } else {
    paint_gradient_pill(dl, r.min, r.max, 0, 1);
  }
  if (selected) dl->AddCircle(c, 15.5f, kAccent, 0, 3.0f);
  trace_rect(selected ? "colour selected" : "colour", r.min, r.max, fill.value_or(0), selected ? kAccent : 0, 15);
  if (r.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(name.size()), name.data());
  if (r.clicked) {
    cx.settings().home_background = std::string(value);
    cx.changed = true;
  }
}

void background_colour_row(SectionContext& cx, const std::string& current) {
  for (const Colour& colour : kColours) {
    // The prefix keeps a colour apart from the wallpaper ids in the same setting. The joined
    // string is temporary but lives until the call returns, long enough for the view passed in.
    colour_tile(cx, "color:" + std::string(colour.hex), colour.name, current, colour.rgb);
    // Called after the last colour as well, so the gradient tile ends the same row.
    ImGui::SameLine();
  }
  colour_tile(cx, "none", "Kelvarin gradient", current, std::nullopt);
}

void background_tint_slider(SectionContext& cx, RightToLeft& cell) {
  float& dim = cx.settings().home_dim;
  cell.place(ImVec2(200, ImGui::GetFrameHeight()));
  ImGui::SetNextItemWidth(200);
  // The slider works on a clamped copy. A stored value outside 0 to 1 is shown at the nearest end
  // and replaced only once the slider moves.
  float v = std::clamp(dim, 0.0f, 1.0f);
  // The toolkit's slider in the card's colours: a track in the border
  // colour with an accent grab, rounded like the switches beside it.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, cx.palette.line);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, cx.palette.hover);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, cx.palette.hover);
  ImGui::PushStyleColor(ImGuiCol_SliderGrab, kAccent);
  ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, kAccent);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ImGui::GetFrameHeight() / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, ImGui::GetFrameHeight() / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 18);
  // The empty format hides the number, and the ## keeps the label out of sight while still giving
  // the slider its id.
  const bool moved = ImGui::SliderFloat("##home-dim", &v, 0.0f, 1.0f, "", ImGuiSliderFlags_AlwaysClamp);
  // The counts must match the pushes above, three variables and five colours, or the style would
  // leak into the widgets drawn later.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(5);
  if (moved) {
    dim = std::clamp(v, 0.0f, 1.0f);
    cx.changed = true;
  }
}

}  // namespace

void settings_section_home_page(SectionContext& cx) {
  core::Settings& s = cx.settings();
  // Comes before the setting is copied, so a picture that has just arrived is already treated as
  // the current one in this frame.
  take_home_picture_result(cx);
  load_wallpaper_thumbnails(cx);
  // The background block is not a single row with a title and description, so it has its own
  // search test and appears or hides as a whole.
  if (cx.query.empty() || kBackgroundKeywords.find(cx.query) != std::string_view::npos) {
    const std::string current = s.home_background;
    space(8);
    label("Background", 14, cx.palette.text);
    label("Pick a picture for your home page, or use your own.", 12, kGrey);
    space(8);
    wallpaper_grid(cx, current);
    space(10);
    home_picture_buttons(cx, current);
    space(10);
    label("Plain colours", 12.5f, cx.palette.text);
    space(4);
    background_colour_row(cx, current);
    space(8);
  }
  constexpr std::string_view t1 = "Background tint";
  constexpr std::string_view d1 = "Darken or lighten the picture so the text stays easy to read.";
  if (row_matches(cx.query, t1, d1))
    setting_row(cx.palette, t1, d1, [&](RightToLeft& cell) { background_tint_slider(cx, cell); });
  // Each row names its setting by a member pointer, so another switch needs only another entry
  // here.
  const SwitchRow rows[] = {
      {"Show shortcuts", "Your pinned sites under the search box.", &core::Settings::home_show_shortcuts, nullptr},
      {"Show privacy cards", "The three summary cards about your privacy.", &core::Settings::home_show_cards, nullptr},
      {"Show recently visited", "Sites you opened lately, at the bottom of the page.",
       &core::Settings::home_show_recent, nullptr},
  };
  switch_rows(cx, rows);
}

}  // namespace kelvarin::ui::settings
