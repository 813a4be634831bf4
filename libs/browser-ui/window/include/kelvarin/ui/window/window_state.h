// What the browser window keeps across frames (UiState) and what it hands
// back each frame (UiFrameOutput). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/pages/address_suggestions.h"
#include "kelvarin/ui/pages/pages_state.h"
#include "kelvarin/ui/settings/settings_state.h"
#include "kelvarin/ui/viewers/dialog_hosts.h"
#include "kelvarin/ui/viewers/player_view.h"
#include "kelvarin/ui/viewers/print_dialog.h"
#include "kelvarin/ui/viewers/viewers.h"
#include "kelvarin/ui/window/identity_question.h"
#include "kelvarin/ui/window/prompts.h"
#include "kelvarin/ui/window/site_panel.h"
#include "kelvarin/ui/window/window_records.h"

namespace kelvarin::ui {

// The window body's state kept across frames: the window's own fields, and
// the state of each screen it composes (the pages, the settings screens,
// the viewers), handed to that screen when it is drawn. Every field starts
// empty, absent, false or zero.
struct UiState {
  std::string address_text;
  bool focus_address = false;
  bool downloads_popup = false;
  // Set by the frame update for the active tab: the extension whose popup
  // is open, and whether the page showed a sign-in form for its own site.
  std::optional<std::string> extension_popup_id;
  bool sign_in_form_seen = false;
  // The address field's state of the last frame: while it has the focus and
  // the user edited it, the tab's address does not overwrite the text.
  bool address_focused = false;
  bool address_edited = false;
  // The frame update replaced `address_text` (the active tab's address):
  // a field that has the keyboard takes the new text in its next frame.
  bool address_replaced = false;
  float tab_strip_offset = 0;
  float tab_strip_max_offset = 0;
  std::uint8_t site_panel_section = 0;  // 1: "Connection security"
  // The tab strip's scrolling, kept by the title bar and the strip alone:
  // whether the tabs overflow (the arrows show from the next frame), an
  // offset the strip must take this frame, and what the last frame showed,
  // to bring a new or newly active tab into view.
  bool tab_strip_overflows = false;
  bool tab_strip_offset_pending = false;
  std::optional<std::uint64_t> tab_strip_seen_active;
  std::size_t tab_strip_seen_count = 0;
  bool band_dragging = false;  // a drag on the title bar moves the window
  // The suggestion list shared by the address field and the home page's
  // search box.
  SuggestionListState suggestion_list;

  // Overlays over the page. The application core fills the requests from
  // the engine's events; the window body drops a context menu it closes.
  std::optional<PendingContextMenu> context_menu;
  ImVec2 context_menu_size{0, 0};  // the menu's frame when last drawn
  // Kept per tab, so a background tab's warning never replaces the one of
  // the tab in front.
  std::map<std::uint64_t, ContentWarning> content_warnings;
  // The favicon of each open tab that has one, by tab id; rebuilt by the
  // frame update every frame, so the strip never names a released texture.
  std::map<std::uint64_t, ImTextureID> favicon_ids;
  std::shared_ptr<BookmarkImportSlot> bookmark_import_slot = std::make_shared<BookmarkImportSlot>();
  std::uint8_t open_toolbar_menu = 0;  // the one open menu: 0 none, 1 profile, 2 browser
  std::uint64_t tour_step = 0;
  float tour_step_started = 0;  // GUI time the step appeared; 0 not yet
  // Site panel: the chosen tab (0 Privacy, 1 Security, 2 Site info); the
  // frame update keeps the active page's connection facts and spam verdict.
  std::uint64_t site_panel_tab = 0;
  std::optional<ui::SiteSecurity> site_security;
  std::optional<privacy::SpamVerdict> site_spam_verdict;
  // The prompts under the address bar; the frame update fills their views.
  ui::PromptState prompts;
  // The selection the Ask bubble offers, filled by the frame update.
  std::optional<PageSelection> ask_selection;
  // The status sentence the dispatcher reported as a success: the status
  // message shows its tick only while it shows exactly this sentence.
  std::string status_success_text;
  ui::BarRect address_bar_rect;
  // The PDF viewers (one per document) and the textures screens gave up.
  ui::ViewerWindowState viewers;
  ui::PlayerViews players;
  // The print dialog, opened for PrintPage; the printer of the last job.
  std::optional<ui::PrintDialog> print_dialog;
  std::optional<std::string> remembered_printer;
  // The vault's login-password question, while a job waits for it.
  ui::IdentityQuestionState identity_question;

  // The internal pages and the home page.
  PagesState pages;
  // The settings screen and the security page.
  SettingsState settings;
};

struct PageLayer {
  ImGuiID id = 0;
  int order = 0;
};

// What the title bar asks of the native window; the frame update hands it
// to the window shell. Maximise restores a window that is maximised.
enum class WindowAction : std::uint8_t { StartMove, Minimize, ToggleMaximize, Close };

// What the window body returns each frame.
struct UiFrameOutput {
  std::vector<UiCommand> commands;           // in the order pushed
  std::optional<PageLayer> page_layer;       // absent when no page is shown
  std::optional<PageRect> page_rect;         // in points
  std::vector<WindowAction> window_actions;  // in the order asked
  // A field of the window was asked for the keyboard (Ctrl+L): the page
  // gives it up at once, or its hold on the keys would cancel the request.
  bool keyboard_to_window = false;
};

}  // namespace kelvarin::ui
