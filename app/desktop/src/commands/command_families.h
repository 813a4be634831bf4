// The command kinds by family: one handler per family, with one overload per
// kind it serves and no catch-all. dispatch_command visits a command with
// all families joined, so a kind no family names (or two name) does not
// compile. Each family lives in the file named after it. UI thread.
#pragma once

#include <optional>

#include "commands/engine_wait.h"
#include "state/browser_app.h"

namespace kelvarin::app {

// Tabs, navigation and what is done to the page shown (tab_commands.cpp).
struct TabCommands {
  BrowserApp& app;
  const std::optional<NavigationTarget>& target;  // the Navigate's resolution
  bool& closing_steps;                            // false: skip the dispatcher's closing steps
  void operator()(command::Navigate& c) const;
  void operator()(command::NewTab& c) const;
  void operator()(command::CloseTab& c) const;
  void operator()(command::SelectTab& c) const;
  void operator()(command::TogglePinTab& c) const;
  void operator()(command::DuplicateTab& c) const;
  void operator()(command::ReopenClosedTab& c) const;
  void operator()(command::MoveTab& c) const;
  void operator()(command::GoBack& c) const;
  void operator()(command::GoForward& c) const;
  void operator()(command::Reload& c) const;
  void operator()(command::BookmarkPage& c) const;
  void operator()(command::NewWindow& c) const;
  void operator()(command::ZoomStep& c) const;
  void operator()(command::OpenInNewTab& c) const;
  void operator()(command::SearchInNewTab& c) const;
  void operator()(command::PageCommand& c) const;
  void operator()(command::ToggleReaderMode& c) const;
};

// Downloads and extensions, with their pages' actions (download_actions.cpp).
struct DownloadCommands {
  BrowserApp& app;
  void operator()(command::DownloadUrl& c) const;
  void operator()(command::Download& c) const;
  void operator()(command::Extension& c) const;
};

// The page's prompts and the site's facts (prompt_commands.cpp).
struct PromptCommands {
  BrowserApp& app;
  void operator()(command::AnswerPermissionRequest& c) const;
  void operator()(command::AnswerPageDialog& c) const;
  void operator()(command::RecheckSpam& c) const;
  void operator()(command::ResetSitePermission& c) const;
  void operator()(command::OpenBlockedPopup& c) const;
  void operator()(command::DismissBlockedPopup& c) const;
  void operator()(command::DismissAskBubble& c) const;
  void operator()(command::DismissContentWarning& c) const;
};

// Saved passwords and the vault (password_commands.cpp).
struct PasswordCommands {
  BrowserApp& app;
  void operator()(command::UnlockPasswords& c) const;
  void operator()(command::LockPasswords& c) const;
  void operator()(command::ShowPassword& c) const;
  void operator()(command::HidePassword& c) const;
  void operator()(command::CopyPassword& c) const;
  void operator()(command::DeletePassword& c) const;
  void operator()(command::SavePassword& c) const;
  void operator()(command::SavePromptSave& c) const;
  void operator()(command::SavePromptNever& c) const;
  void operator()(command::SavePromptDismiss& c) const;
  void operator()(command::RequestPasswordFill& c) const;
  void operator()(command::FillSavedPassword& c) const;
  void operator()(command::CancelPasswordFill& c) const;
  void operator()(command::AnswerIdentityQuestion& c) const;
};

// Printing and PDF files (system_commands.cpp).
struct PrintCommands {
  BrowserApp& app;
  void operator()(command::PrintPage& c) const;
  void operator()(command::SaveAsPdf& c) const;
  void operator()(command::SavePrintedPdf& c) const;
  void operator()(command::OpenPrinterSettings& c) const;
};

// The Shield and the filter lists (system_commands.cpp).
struct ShieldCommands {
  BrowserApp& app;
  void operator()(command::ScanFile& c) const;
  void operator()(command::ScanDownloadsFolder& c) const;
  void operator()(command::UpdateShieldLists& c) const;
  void operator()(command::RestoreFromQuarantine& c) const;
  void operator()(command::DeleteFromQuarantine& c) const;
  void operator()(command::ApplyFilterLists& c) const;
  void operator()(command::RefreshFilterLists& c) const;
};

// Data, settings and the system (system_commands.cpp).
struct DataCommands {
  BrowserApp& app;
  void operator()(command::ClearCache& c) const;
  void operator()(command::ClearCookies& c) const;
  void operator()(command::ClearHistory& c) const;
  void operator()(command::ClearAllData& c) const;
  void operator()(command::ApplyDownloadFolder& c) const;
  void operator()(command::ResetSettings& c) const;
  void operator()(command::OpenDefaultAppsSettings& c) const;
  void operator()(command::OpenDataFolder& c) const;
  void operator()(command::RestartBrowser& c) const;
};

// The bookmarks page's actions, each run as a job (bookmark_commands.cpp).
struct BookmarkCommands {
  BrowserApp& app;
  bool& closing_steps;  // false: the page's actions change no tab
  void operator()(command::Bookmarks& c) const;
};

}  // namespace kelvarin::app
