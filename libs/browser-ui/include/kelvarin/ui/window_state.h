// What the browser window keeps across frames (UiState) and what it hands
// back each frame (UiFrameOutput). UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/dialog_hosts.h"
#include "kelvarin/ui/player_view.h"
#include "kelvarin/ui/print_dialog.h"
#include "kelvarin/ui/prompts.h"
#include "kelvarin/ui/site_panel.h"
#include "kelvarin/ui/ui_command.h"
#include "kelvarin/ui/viewers.h"

namespace kelvarin::app {

struct InstalledExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  std::optional<std::string> popup_address;
};

struct FoundExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  bool importable = false;  // Manifest V3
  bool installed = false;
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
  // The address field's state of the last frame: while it has the focus and
  // the user edited it, the tab's address does not overwrite the text.
  bool address_focused = false;
  bool address_edited = false;
  float tab_strip_offset = 0;
  float tab_strip_max_offset = 0;
  // Site panel: the chosen tab (0 Privacy, 1 Security, 2 Site info); the
  // frame update keeps the active page's connection facts and spam verdict.
  std::uint64_t site_panel_tab = 0;
  std::optional<ui::SiteSecurity> site_security;
  std::optional<privacy::SpamVerdict> site_spam_verdict;
  // The prompts under the address bar; the frame update fills their views.
  ui::PromptState prompts;
  ui::BarRect address_bar_rect;
  // The PDF viewers (one per document) and the textures screens gave up.
  ui::ViewerWindowState viewers;
  ui::PlayerViews players;
  // The print dialog, opened for PrintPage; the printer of the last job.
  std::optional<ui::PrintDialog> print_dialog;
  std::optional<std::string> remembered_printer;
  ui::ShortcutEditorHost shortcut_editor;
};

struct PageLayer {
  ImGuiID id = 0;
  int order = 0;
};

struct PageRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

// What the window body returns each frame.
struct UiFrameOutput {
  std::vector<UiCommand> commands;     // in the order pushed
  std::optional<PageLayer> page_layer;  // absent when no page is shown
  std::optional<PageRect> page_rect;    // in points
};

}  // namespace kelvarin::app
