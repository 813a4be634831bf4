// UiCommand: one user action for the dispatcher, with its download and
// extension payloads, and beside each kind whether it waits for a starting
// engine. Screens push these; only dispatch_command acts on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "kelvarin/core/secret_text.h"

namespace kelvarin::ui {

namespace download_action {
struct StartDownload {
  std::optional<std::uint32_t> connections;
  std::string address;
};
struct PauseDownload {
  std::uint64_t id = 0;
};
struct ResumeDownload {
  std::uint64_t id = 0;
};
struct CancelDownload {
  std::uint64_t id = 0;
};
struct RemoveDownload {
  std::uint64_t id = 0;
  bool delete_file = false;
};
struct ClearFinished {};
struct ShowInFolder {
  std::uint64_t id = 0;
};
struct OpenDownload {
  std::uint64_t id = 0;
};
}  // namespace download_action
using DownloadAction =
    std::variant<download_action::StartDownload, download_action::PauseDownload, download_action::ResumeDownload,
                 download_action::CancelDownload, download_action::RemoveDownload, download_action::ClearFinished,
                 download_action::ShowInFolder, download_action::OpenDownload>;

struct ButtonRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

namespace extension_action {
struct SetExtensionEnabled {
  std::string id;
  bool enabled = false;
};
struct RemoveExtension {
  std::string id;
};
struct ImportExtension {
  std::string id;
};
struct ImportAllExtensions {};
struct ScanOtherBrowsers {};
struct LoadUnpackedExtension {
  std::string folder;
};
struct RestartForExtensions {};
struct OpenPopup {
  std::string id;
  ButtonRect button;
};
}  // namespace extension_action
using ExtensionAction = std::variant<extension_action::SetExtensionEnabled, extension_action::RemoveExtension,
                                     extension_action::ImportExtension, extension_action::ImportAllExtensions,
                                     extension_action::ScanOtherBrowsers, extension_action::LoadUnpackedExtension,
                                     extension_action::RestartForExtensions, extension_action::OpenPopup>;

// The bookmarks page's actions; the application runs each as a job.
namespace bookmark_action {
struct SearchBookmarks {
  std::string text;
};
struct DeleteBookmark {
  std::int64_t id = 0;
};
struct ImportBookmarkFile {};
struct ImportOtherBrowsers {};
struct ExportBookmarks {};
}  // namespace bookmark_action
using BookmarkAction =
    std::variant<bookmark_action::SearchBookmarks, bookmark_action::DeleteBookmark, bookmark_action::ImportBookmarkFile,
                 bookmark_action::ImportOtherBrowsers, bookmark_action::ExportBookmarks>;

// Whether a command given while the engine still starts waits for it; each
// kind that needs the engine says so beside its fields, the rest never wait.
enum class EngineWait : std::uint8_t {
  Never,
  Always,
  OnWebPage,     // only when the active tab shows a web page
  OnWebOrGames,  // when its text resolves to a web address or the games page
};

namespace command {
struct Navigate {
  std::string text;
  static constexpr EngineWait engine_wait = EngineWait::OnWebOrGames;
};
struct NewTab {};
struct CloseTab {
  std::uint64_t id = 0;
};
struct SelectTab {
  std::uint64_t id = 0;
};
struct TogglePinTab {
  std::uint64_t id = 0;
};
struct DuplicateTab {
  std::uint64_t id = 0;
};
struct ReopenClosedTab {};
struct MoveTab {
  std::uint64_t id = 0;
  std::uint64_t index = 0;
};
struct GoBack {
  static constexpr EngineWait engine_wait = EngineWait::OnWebPage;
};
struct GoForward {
  static constexpr EngineWait engine_wait = EngineWait::OnWebPage;
};
struct Reload {
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct BookmarkPage {};
struct ClearCache {
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct NewWindow {
  bool is_private = false;
};
struct ZoomStep {
  float step = 0;
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct OpenInNewTab {
  std::string address;
};
struct DownloadUrl {
  std::string address;
};
struct Download {
  DownloadAction action;
};
struct Extension {
  ExtensionAction action;
};
struct RecheckSpam {};
struct AnswerPermissionRequest {
  std::uint64_t id = 0;
  bool allow = false;
  bool remember = false;
};
struct ResetSitePermission {
  std::string site;
  std::string permission;
};
struct SearchInNewTab {
  std::string text;
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct PageCommand {
  std::int32_t kind = 0;
  float x = 0, y = 0;
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct UnlockPasswords {};
struct LockPasswords {};
struct ShowPassword {
  std::string id;
};
struct HidePassword {};
struct CopyPassword {
  std::string id;
};
struct DeletePassword {
  std::string id;
};
// The password is wiped when the command is dropped.
struct SavePassword {
  std::string origin;
  std::string username;
  engine::SecretText password;
};
struct SavePromptSave {};
struct SavePromptNever {};
struct SavePromptDismiss {};
struct RequestPasswordFill {};
struct FillSavedPassword {
  std::uint64_t index = 0;
};
struct CancelPasswordFill {};
struct PrintPage {
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct SaveAsPdf {
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct ScanFile {};
struct ScanDownloadsFolder {};
struct UpdateShieldLists {};
struct RestoreFromQuarantine {
  std::string id;
};
struct DeleteFromQuarantine {
  std::string id;
};
struct DismissContentWarning {
  std::uint64_t tab_id = 0;
};  // the tab whose warning goes
struct OpenDefaultAppsSettings {};
struct SavePrintedPdf {
  std::string source;
  std::string title;
};
struct OpenPrinterSettings {
  std::string address;
};  // the printing system's page, when one is known
struct ToggleReaderMode {
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct ApplyFilterLists {};
struct OpenBlockedPopup {};
struct DismissBlockedPopup {};
struct DismissAskBubble {};
struct RefreshFilterLists {};
struct ClearHistory {};
struct ClearAllData {};
struct ClearCookies {
  static constexpr EngineWait engine_wait = EngineWait::Always;
};
struct ApplyDownloadFolder {};
struct ResetSettings {};
struct OpenDataFolder {};
// Restarts the program with the same profile (the network settings apply
// only at start). Never offered in a private window.
struct RestartBrowser {};
// The answer to the login-password question `question` of the vault's
// identity check; the answer is wiped when the command is dropped.
struct AnswerIdentityQuestion {
  std::uint64_t question = 0;
  bool cancelled = true;
  engine::SecretText answer;
};
// The user's answer to a page's own dialog: OK (with a prompt's text) or
// Cancel; `stop_dialogs` answers the page's later dialogs at once.
struct AnswerPageDialog {
  std::uint64_t request_id = 0;
  bool accept = false;
  std::string text;
  bool stop_dialogs = false;
};
struct Bookmarks {
  BookmarkAction action;
};
}  // namespace command

// The 64 kinds in tag order (the index is the kind's number).
using UiCommand =
    std::variant<command::Navigate, command::NewTab, command::CloseTab, command::SelectTab, command::TogglePinTab,
                 command::DuplicateTab, command::ReopenClosedTab, command::MoveTab, command::GoBack, command::GoForward,
                 command::Reload, command::BookmarkPage, command::ClearCache, command::NewWindow, command::ZoomStep,
                 command::OpenInNewTab, command::DownloadUrl, command::Download, command::Extension,
                 command::RecheckSpam, command::AnswerPermissionRequest, command::ResetSitePermission,
                 command::SearchInNewTab, command::PageCommand, command::UnlockPasswords, command::LockPasswords,
                 command::ShowPassword, command::HidePassword, command::CopyPassword, command::DeletePassword,
                 command::SavePassword, command::SavePromptSave, command::SavePromptNever, command::SavePromptDismiss,
                 command::RequestPasswordFill, command::FillSavedPassword, command::CancelPasswordFill,
                 command::PrintPage, command::SaveAsPdf, command::ScanFile, command::ScanDownloadsFolder,
                 command::UpdateShieldLists, command::RestoreFromQuarantine, command::DeleteFromQuarantine,
                 command::DismissContentWarning, command::OpenDefaultAppsSettings, command::SavePrintedPdf,
                 command::OpenPrinterSettings, command::ToggleReaderMode, command::ApplyFilterLists,
                 command::OpenBlockedPopup, command::DismissBlockedPopup, command::DismissAskBubble,
                 command::RefreshFilterLists, command::ClearHistory, command::ClearAllData, command::ClearCookies,
                 command::ApplyDownloadFolder, command::ResetSettings, command::OpenDataFolder, command::RestartBrowser,
                 command::AnswerIdentityQuestion, command::AnswerPageDialog, command::Bookmarks>;
static_assert(std::variant_size_v<UiCommand> == 64);

// The wait a command kind declares; Never when it declares none.
template <class Kind>
constexpr EngineWait engine_wait_of() {
  if constexpr (requires { Kind::engine_wait; })
    return Kind::engine_wait;
  else
    return EngineWait::Never;
}
inline EngineWait engine_wait_of(const UiCommand& command) {
  return std::visit([](const auto& c) { return engine_wait_of<std::decay_t<decltype(c)>>(); }, command);
}

}  // namespace kelvarin::ui
