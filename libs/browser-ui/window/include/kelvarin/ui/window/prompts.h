#pragma once
// The prompts that hang under the address bar: a page's own dialog, a
// blocked pop-up, saving a password, choosing an account to fill, and a
// site's permission request.
// The application core rebuilds their views every frame for the active tab;
// the host shows one of them at a time and pushes its answer. UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

struct BlockedPopupView {
  std::string site;  // the active page's site, or empty
  std::string address;
};
struct SaveOfferView {
  std::string site;
  std::string user_name;  // the password never reaches the view
};
struct FillAccountsView {
  std::vector<std::string> user_names;  // in the order of the candidates
};
struct PermissionView {
  std::string site;
  std::vector<std::uint8_t> kinds;  // in request order, never empty
  std::uint64_t request_id = 0;
  std::uint64_t pending = 0;  // requests waiting for the active tab, this one included
};

// A page's alert, confirm, prompt or leave-page question.
struct PageDialogView {
  std::uint8_t kind = 0;  // 0 alert, 1 confirm, 2 prompt, 3 the leave-page question
  std::string site;       // the page's origin, or empty
  std::string message;
  std::string default_text;
  std::uint64_t request_id = 0;
  // The page has asked one dialog after another: offer to stop them.
  bool offer_stop = false;
};

// Which prompt is on screen; a change restarts the press guard.
enum class PromptKind : std::uint8_t { None, Permission, Popup, SavePassword, FillPassword, PageDialog };

// The prompts' part of the window state.
struct PromptState {
  // Filled by the application core every frame.
  std::optional<PermissionView> permission_view;
  std::optional<PageDialogView> page_dialog_view;
  std::optional<BlockedPopupView> blocked_popup_view;
  std::optional<SaveOfferView> save_offer_view;
  std::optional<FillAccountsView> fill_accounts_view;
  // The "Remember my choice" switch: off at the window's first prompt,
  // then as the user last left it, for every later prompt of the window.
  bool remember_choice = false;
  bool remember_choice_set = false;  // it has been given its first value
  // The prompt's text and the stop switch of the dialog `dialog_request`:
  // each new dialog starts with its default text and the switch off.
  std::string dialog_text;
  bool stop_dialogs = false;
  bool dialog_takes_keyboard = false;  // a new dialog takes it from the window's controls
  std::optional<std::uint64_t> dialog_request;
  // What was shown last frame and since when (toolkit time, seconds).
  PromptKind shown = PromptKind::None;
  std::uint64_t shown_request = 0;
  double shown_at = 0;
};

// The address bar's frame, where the prompts hang from.
struct BarRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// Shows the one prompt due this frame and pushes its answer.
void prompt_host(PromptState& state, const ThemeColors& palette, BarRect bar, std::vector<ui::UiCommand>& commands);

// ---- Pure parts -----------------------------------------------------------

// A page's dialog first (its page is held until it is answered), then a
// permission (the page waits on it), the pop-up, saving, filling.
PromptKind due_prompt(const PromptState& state);
// "https://a.example" -> "a.example"; the part between two "://" when there
// are two; a text without "://" whole.
std::string site_without_scheme(std::string_view site);
ImVec2 prompt_position(BarRect bar);
// Width of each of `count` buttons sharing `width` with `gap` between them.
float prompt_button_width(float width, std::size_t count, float gap);
// A press counts only when it began half a second or more after the prompt
// appeared; one that began earlier was meant for what lay below.
inline constexpr double kPromptPressDelay = 0.5;
bool prompt_press_counts(double shown_at, double press_began);
// The first `count` code points of a UTF-8 text.
std::string first_code_points(std::string_view text, std::size_t count);
// The avatar's letter: the first character upper-cased (it may grow, as
// "ß" does to "SS"), or "?" for an empty name.
std::string avatar_letter(std::string_view user_name);
// Where the avatar's gradient starts for row `index`.
float avatar_gradient_start(std::size_t index);
// "Use your camera" and the like, by kind.
std::string_view permission_label(std::uint8_t kind);

// ---- Pieces the prompt bodies share ---------------------------------------

// Header row: badge, title and subtitle, close button; true when closed.
bool prompt_frame(const ThemeColors& palette, std::string_view title, std::string_view subtitle);
// A row of equal pill buttons; returns the index clicked, if any. `primary`
// is the index drawn on the brand gradient.
std::optional<std::size_t> prompt_buttons(const ThemeColors& palette, std::initializer_list<std::string_view> labels,
                                          std::optional<std::size_t> primary, float gap, float text_size = 14);
// The small round close button with the "Not now" tooltip.
bool prompt_close_button(const ThemeColors& palette);

// The bodies; each writes at most one answer.
void save_password_prompt(const ThemeColors& palette, const SaveOfferView& view, std::optional<ui::UiCommand>& answer);
void choose_account_prompt(const ThemeColors& palette, const FillAccountsView& view,
                           std::optional<ui::UiCommand>& answer);
void popup_request_prompt(const ThemeColors& palette, const BlockedPopupView& view,
                          std::optional<ui::UiCommand>& answer);
// The answer, when given this frame: OK or Cancel with the text and the
// stop switch, from its buttons or from the keyboard (Enter OK, Escape
// Cancel). `take_keyboard`, set for a new dialog, gives it the keyboard
// (a prompt's field takes it) and is cleared.
void page_dialog_prompt(const ThemeColors& palette, const PageDialogView& view, std::string& text, bool& stop,
                        bool& take_keyboard, std::optional<ui::UiCommand>& answer);
// Answer: 0 block, 1 allow, 2 none; `remember` is sent with it.
void permission_prompt(const ThemeColors& palette, const PermissionView& view, std::string_view site_text,
                       std::uint8_t& answer, bool& remember_choice, bool& remember);

inline constexpr float kPromptWidth = 358;

}  // namespace kelvarin::ui
