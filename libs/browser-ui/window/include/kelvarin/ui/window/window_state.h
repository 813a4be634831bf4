// What the browser window keeps across frames (UiState) and what it hands
// back each frame (UiFrameOutput). UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/profile_database.h"
#include "kelvarin/ui/pages/history_page.h"
#include "kelvarin/ui/pages/query_cache.h"
#include "kelvarin/ui/window/remote_suggestions.h"
#include "kelvarin/ui/window/suggestion.h"
#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/settings/settings_state.h"
#include "kelvarin/ui/pages/page_slots.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/window/window_records.h"
#include "kelvarin/ui/viewers/dialog_hosts.h"
#include "kelvarin/ui/window/identity_question.h"
#include "kelvarin/ui/viewers/player_view.h"
#include "kelvarin/ui/viewers/print_dialog.h"
#include "kelvarin/ui/window/prompts.h"
#include "kelvarin/ui/window/site_panel.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/viewers/viewers.h"

namespace kelvarin::ui {

struct InstalledExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  std::optional<std::string> popup_address;
  std::string version{};
  std::string description{};
  bool enabled = true;
  std::vector<std::string> permission_warnings{};
  bool big_rule_sets = false;
};

struct FoundExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  bool importable = false;  // Manifest V3
  bool installed = false;
  std::string version{};
  std::string description{};
  std::string browser_label{};
  bool big_rule_sets = false;
};

// One saved sign-in as the passwords page lists it, without its password.
struct PasswordListItem {
  std::string id;  // 24 hexadecimal digits
  std::string origin;
  std::string username;
  std::int64_t updated = 0;
};

struct PageRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

// The window body's state kept across frames. Screens add their own
// fields; every one starts empty, absent, false or zero.
struct UiState {
  std::string address_text;
  bool focus_address = false;
  bool downloads_popup = false;
  std::string download_folder_text;
  std::string extension_message;
  std::vector<InstalledExtension> installed_extensions;
  std::vector<FoundExtension> found_extensions_view;
  // Icon textures by extension id ("c:" and the id for a found one).
  std::map<std::string, ImTextureID> extension_icon_ids;
  // Set by the frame update for the active tab: the extension whose popup
  // is open, and whether the page showed a sign-in form for its own site.
  std::optional<std::string> extension_popup_id;
  bool sign_in_form_seen = false;
  bool extensions_restart_needed = false;
  // The address field's state of the last frame: while it has the focus and
  // the user edited it, the tab's address does not overwrite the text.
  bool address_focused = false;
  bool address_edited = false;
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
  // search box: the rows and their screen rectangles of the last frame
  // shown, the row chosen with the arrow keys, closed until the next edit,
  // and who stored the rows (0 the address field, 1 the home page).
  std::vector<Suggestion> suggestions;
  std::vector<PageRect> suggestion_rows;
  std::optional<std::size_t> suggestion_selected;
  bool suggestions_hidden = false;
  std::uint8_t suggestions_owner = 0;
  // The suggestion service's worker, made on the first edit that asks it.
  std::shared_ptr<ui::RemoteSuggestions> remote_suggestions;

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
  // Every download, oldest first, refreshed each frame.
  std::vector<downloads::JobSnapshot> download_list;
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
  ui::ShortcutEditorHost shortcut_editor;
  // The vault's login-password question, while a job waits for it.
  ui::IdentityQuestionState identity_question;

  // Settings screen and security page.
  std::string settings_search_text;
  std::size_t settings_category = 0;  // 0 General .. 7 About; above 6 shows About
  bool reset_confirming = false;
  std::string homepage_text;
  std::string proxy_server_text;
  std::string private_dns_url_text;
  bool network_restart_pending = false;
  std::shared_ptr<SharedTextSlot> picked_download_folder = std::make_shared<SharedTextSlot>();
  std::string filter_list_address_text;
  // (list address, status text), rebuilt by the frame update every frame.
  std::vector<std::pair<std::string, std::string>> filter_list_status_texts;
  std::string shield_keyword_input;
  ShieldSnapshot shield;
  // The running engine's product and version as it reports them (for
  // example "Chromium 120.0.6099.224"); empty while it has not started.
  std::string engine_version_text;
  // The wallpaper id of each texture in wallpaper_thumbnails (a thumbnail
  // that did not decode has neither).
  std::vector<std::string> wallpaper_thumbnail_ids;
  // Internal pages and the home page. UI thread only, except the slots,
  // which workers fill under their own mutex.
  std::vector<ImTextureID> textures_to_release;  // released at the start of the next frame
  std::string history_search;
  std::uint8_t history_range = 0;  // HistoryRange index
  std::string history_from;
  std::string history_to;
  ui::CachedQuery<ui::HistoryQuery, core::HistoryEntry> history_rows;
  std::string bookmark_search_text;
  std::shared_ptr<BookmarkJobSlot> bookmark_job_slot = std::make_shared<BookmarkJobSlot>();
  std::optional<ImTextureID> home_background_texture;
  std::string home_background_key;
  ImVec2 home_background_size;  // of the picture in home_background_texture
  std::vector<ImTextureID> wallpaper_thumbnails;
  std::shared_ptr<HomePictureSlot> home_picture_result = std::make_shared<HomePictureSlot>();
  std::string home_search_text;
  bool home_search_focused = false;  // as the last frame left it
  std::map<std::string, std::optional<ImTextureID>> shortcut_icon_textures;
  std::shared_ptr<ShortcutIconResults> shortcut_icon_results = std::make_shared<ShortcutIconResults>();
  std::set<std::string> shortcut_icons_requested;
  // The downloads page: the scan text and state by download id the frame
  // update copies before drawing (0 scanning, 1 clean, 2 warning, 3
  // danger; the list is download_list), and the page's own fields.
  std::map<std::uint64_t, std::pair<std::string, std::uint8_t>> download_scan_states;
  std::string download_address_text;
  std::uint32_t download_connections = 0;  // 0 Auto, else 1, 2, 4, 8 or 16
  // The passwords page: what the vault jobs reported (set by the frame
  // update), and the page's own search and add form. The form's password
  // lives in a fixed buffer that is wiped once handed over or abandoned.
  std::optional<std::vector<PasswordListItem>> passwords_unlocked;  // absent: locked
  std::optional<std::pair<std::string, engine::SecretText>> password_revealed;  // entry id, password
  bool vault_job_running = false;
  std::optional<std::string> password_notice;
  std::string password_search;
  bool password_form_open = false;
  std::string password_form_site;
  std::string password_form_user;
  std::array<char, 256> password_form_secret{};
  // The extensions page's own fields (the lists, icons and restart flag
  // are the application's, above).
  bool extensions_scan_requested = false;
  std::string extension_folder_text;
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
  std::vector<UiCommand> commands;     // in the order pushed
  std::optional<PageLayer> page_layer;  // absent when no page is shown
  std::optional<PageRect> page_rect;    // in points
  std::vector<WindowAction> window_actions;  // in the order asked
};

}  // namespace kelvarin::ui
