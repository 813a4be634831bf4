// What the window body hands the site panel, the viewers and the overlays,
// and where it puts them.

#include "kelvarin/ui/window/window_panels.h"

#include <imgui_internal.h>

#include "kelvarin/base/url.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// Connects the window's state to the site panel, the PDF and player views and the floating
// dialogs. In each frame begin_panels_frame comes first and handles the textures listed earlier;
// the views and window_overlays then run and list the ones they no longer need. Requests from the
// views become window commands in the caller's list. Internal addresses are recognised by the
// prefix below.
constexpr std::string_view kScheme = base::kInternalScheme;

// The pointer leads into in.tabs and is null when no tab has the active id, so callers must check
// it.
const WindowTab* active_tab(const WindowInput& in) {
  for (const WindowTab& t : in.tabs)
    if (t.id == in.active) return &t;
  return nullptr;
}

std::vector<std::string> tab_addresses(const WindowInput& in) {
  std::vector<std::string> out;
  out.reserve(in.tabs.size());
  for (const WindowTab& t : in.tabs) out.push_back(t.address);
  return out;
}

// Textures are listed instead of freed at once, because draw lists of the current frame may still
// use them. Each entry carries its store, and the caller's list is emptied so that nothing is
// listed twice.
void give_up(UiState& ui, std::vector<ImTextureID>& textures) {
  for (ImTextureID t : textures) ui.viewers.textures_to_free.push_back({t, &ui::texture_store()});
  textures.clear();
}

}  // namespace

void begin_panels_frame(UiState& ui) { ui::free_listed_textures(ui.viewers); }

// Returns the width the panel takes from the content area, or 0 when it is not drawn. Missing
// settings, the user's setting or the window's width can each keep it away.
float site_panel_column(UiState& ui, const WindowInput& in, float top, float bottom, std::vector<UiCommand>& commands) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  if (!in.settings || !ui::site_panel_shown(in.settings->privacy_panel, vp->Size.x)) return 0;
  const float left = vp->Pos.x + vp->Size.x - ui::kSitePanelWidth;
  ImGui::SetNextWindowPos(ImVec2(left, top));
  ImGui::SetNextWindowSize(ImVec2(ui::kSitePanelWidth, bottom - top));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(17, 18));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, in.dark_mode ? IM_COL32(25, 32, 45, 255) : IM_COL32(248, 250, 255, 255));
  ImGui::Begin("##site-panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
  ui::begin_access_panel("Site dashboard", ImVec2(left, top), ImVec2(left + ui::kSitePanelWidth, bottom));
  const WindowTab* tab = active_tab(in);
  ui::SitePanelInput panel;
  panel.settings = in.settings;
  panel.save_settings = in.save_settings;
  // Without an active tab the panel is still drawn, with an empty address.
  panel.address = tab ? tab->address : std::string();
  panel.profile_name = in.profile_name;
  panel.private_window = in.private_window;
  panel.stats = in.stats;
  panel.notice = in.notice;
  panel.engine_switches = in.engine_switches;
  // The panel gets pointers into UiState instead of copies, so they must not outlive that state.
  panel.security = &ui.site_security;
  panel.spam_verdict = &ui.site_spam_verdict;
  ui::site_panel(ui.site_panel_tab, panel, commands);
  ui::end_access_panel();
  ImGui::End();
  ImGui::PopStyleVar();
  return ui::kSitePanelWidth;
}

// Returns true when the address belongs to a viewer and has been drawn here. False leaves the
// content area to the caller, also for internal pages that are neither a PDF nor a player.
bool viewer_content(UiState& ui, const WindowInput& in, std::string_view address, std::vector<UiCommand>& commands) {
  if (!address.starts_with(kScheme)) return false;
  const std::string_view rest = address.substr(kScheme.size());
  if (rest.starts_with("pdf?")) {
    std::vector<ui::ViewerCommand> asked;
    ui::show_pdf_viewer(ui.viewers, in.dark_mode, rest, asked);
    // The viewer has its own command type, translated here after drawing. Whatever is not a
    // download becomes a print request, so a kind added to ViewerCommand needs its own branch.
    for (ui::ViewerCommand& c : asked) {
      if (auto* d = std::get_if<ui::DownloadUrl>(&c))
        commands.emplace_back(command::DownloadUrl{d->address});
      else
        commands.emplace_back(command::PrintPage{});
    }
    return true;
  }
  if (rest.starts_with("player?")) {
    std::vector<ImTextureID> gone;
    ui::PlaybackFactory start = in.start_playback;
    // A factory given in the input takes precedence; otherwise the decoder is used, with a
    // callback that asks for a repaint.
    if (!start)
      start = [](const std::string& a) -> std::unique_ptr<ui::PlaybackSource> {
        return ui::DecoderPlayback::start(a, [] { ui::request_repaint(); });
      };
    ui::player_view(ui.players, rest, start, gone);
    give_up(ui, gone);
    return true;
  }
  return false;
}

bool modal_dialog_open(const UiState& ui) {
  return ui.print_dialog.has_value() || ui.pages.shortcut_editor.open || ui.identity_question.view.has_value();
}

void window_overlays(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands) {
  const ui::ThemeColors palette = ui::theme_colors(in.dark_mode);
  std::vector<ImTextureID> gone;
  const std::vector<std::string> addresses = tab_addresses(in);
  // The frame number is passed so that players can be told apart by when they were last shown.
  // Those whose address no longer belongs to a tab are released in the next step.
  ui::pause_hidden_players(ui.players, static_cast<std::uint64_t>(ImGui::GetFrameCount()));
  ui::release_unshown_players(ui.players, addresses, gone);
  ui::drop_unshown_pdf_viewers(ui.viewers, addresses);
  // Nothing floats over an open modal dialog, and nothing under it reacts.
  if (!modal_dialog_open(ui)) ui::prompt_host(ui.prompts, palette, ui.address_bar_rect, commands);
  ui::shortcut_editor_host(ui.pages.shortcut_editor, palette, in.shortcut_editor_body);
  ui::print_dialog_host(ui.print_dialog, ui.remembered_printer, in.dark_mode, gone, commands);
  // Last, so it lies above every other dialog: a vault job waits for it.
  ui::identity_question_host(ui.identity_question, palette, commands);
  // This has to follow the print dialog as well as the players, since both add to the same list.
  give_up(ui, gone);
}

}  // namespace kelvarin::ui
