// The prompt host and the anchored card it shows one prompt in, the
// prompts' shared header and buttons, and the pure rules behind them.

#include "kelvarin/ui/window/prompts.h"

#include <algorithm>

#include <imgui_internal.h>
#include <unicode/unistr.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/gradient_disc.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {
namespace {

// Draws at most one prompt per frame under the bar and turns the user's answer into a command.
// prompt_host asks due_prompt which view in PromptState comes first, restarts a clock when a
// different prompt appears, and hands the matching body to anchored_popup as a closure. The body
// runs inside the card and leaves its result in locals of prompt_host, which queues a command if
// prompt_press_counts accepts the time of the press. PromptState carries the clock, the tick boxes
// and the dialog text from one frame to the next. prompt_frame and prompt_buttons are the header
// and button row that a prompt body builds on.
const Shadow kCardShadow{ImVec2(0, 12), 34, 0, IM_COL32(0, 0, 0, 90)};

// The window name of a prompt's card. The leading "##" must stay two characters long, because
// anchored_popup cuts exactly two off to name the accessibility panel.
std::string_view identity(PromptKind kind) {
  switch (kind) {
    case PromptKind::Permission: return "##permission-prompt";
    case PromptKind::Popup: return "##popup-request";
    case PromptKind::SavePassword: return "##password-save";
    case PromptKind::FillPassword: return "##password-fill";
    case PromptKind::PageDialog: return "##page-dialog";
    case PromptKind::None: break;
  }
  return "##prompt";
}

// Page dialogs and permission requests carry an id, and the other kinds answer 0. prompt_host
// compares this along with the kind, so a second permission request straight after the first
// counts as a new prompt.
std::uint64_t request_of(const PromptState& s, PromptKind kind) {
  if (kind == PromptKind::PageDialog && s.page_dialog_view) return s.page_dialog_view->request_id;
  return kind == PromptKind::Permission && s.permission_view ? s.permission_view->request_id : 0;
}

// The card: a foreground pop-up area at `at`, framed, `width` inside.
template <typename Body>
void anchored_popup(ImVec2 at, const ThemeColors& palette, std::string_view id, float width, Body&& body) {
  ImGui::SetNextWindowPos(at);
  // 32 is the 16 px padding on both sides, so the body gets `width`; a height of 0 leaves the
  // height to the contents.
  ImGui::SetNextWindowSize(ImVec2(width + 32, 0));
  // Four style variables and two colours are pushed here and popped after the final End. They stay
  // in force while the body draws, so its items are 6 px apart. A push added here needs its count
  // raised below.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 6));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.surface);
  ImGui::PushStyleColor(ImGuiCol_Border, palette.line);
  const std::string name(id);
  // The shadow lies in a window of its own just under the card (last
  // frame's rectangle: the card sizes itself to its body).
  if (ImGuiWindow* last = ImGui::FindWindowByName(name.c_str())) {
    // The shadow's window spans the whole viewport so that the blur isn't clipped at the card's
    // edges. On the card's first frame there is no earlier window to measure, so this branch is
    // skipped and no shadow is drawn.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin((name + "-shadow").c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    // Raised before the card is. The card's own call further down then puts it above the shadow;
    // in the other order the shadow would darken the card.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    paint_shadow(ImGui::GetWindowDrawList(), last->Pos, ImVec2(last->Pos.x + last->Size.x, last->Pos.y + last->Size.y),
                 20, kCardShadow);
    ImGui::End();
  }
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  begin_access_panel(id.substr(2), pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::PushItemWidth(width);
  // An auto-resizing window shrinks to its contents, so this empty item holds the card at full
  // width when the body is narrower.
  ImGui::Dummy(ImVec2(width, 0));
  body();
  ImGui::PopItemWidth();
  end_access_panel();
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
}

}  // namespace

// The order of the tests is the precedence. With a permission request and a password offer both
// waiting, Permission is returned, and the offer gets its turn once the permission view is gone.
PromptKind due_prompt(const PromptState& s) {
  if (s.page_dialog_view) return PromptKind::PageDialog;
  if (s.permission_view) return PromptKind::Permission;
  if (s.blocked_popup_view) return PromptKind::Popup;
  if (s.save_offer_view) return PromptKind::SavePassword;
  if (s.fill_accounts_view) return PromptKind::FillPassword;
  return PromptKind::None;
}

std::string site_without_scheme(std::string_view site) {
  const std::size_t first = site.find("://");
  if (first == std::string_view::npos) return std::string(site);
  std::string_view rest = site.substr(first + 3);
  const std::size_t second = rest.find("://");
  return std::string(second == std::string_view::npos ? rest : rest.substr(0, second));
}

// 8 px below the bar and at least 8 px from the left: a bar with left 3 and bottom 40 gives (8,
// 48).
ImVec2 prompt_position(BarRect bar) { return ImVec2(std::max(bar.left, 8.0f), bar.bottom + 8); }

// Shares out what the gaps leave: 300 px, two buttons and a gap of 10 give 145 each. Zero is
// handled first because count - 1 would wrap round in an unsigned type.
float prompt_button_width(float width, std::size_t count, float gap) {
  if (count == 0) return 0;
  return (width - gap * static_cast<float>(count - 1)) / static_cast<float>(count);
}

// A press has to begin kPromptPressDelay after the prompt appeared, or later, so a click meant for
// whatever was there before doesn't answer it.
bool prompt_press_counts(double shown_at, double press_began) { return press_began >= shown_at + kPromptPressDelay; }

// Cuts by characters, not bytes, so a multi-byte character isn't split. The lead byte gives the
// length of its sequence: for "aéb" and a count of 2 the steps are 1 and 2, and three bytes are
// kept. The text must begin on a lead byte. A sequence cut short at the end can carry i past the
// text, hence the min.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

// Uppercasing goes through ICU, which handles letters beyond ASCII and may return more than one:
// "ß" becomes "SS". An empty name gives "?".
std::string avatar_letter(std::string_view user_name) {
  if (user_name.empty()) return "?";
  icu::UnicodeString first = icu::UnicodeString::fromUTF8(first_code_points(user_name, 1));
  std::string out;
  first.toUpper().toUTF8String(out);
  return out;
}

// Cycles through five starting points, so index 7 gives 0.4, the same as index 2.
float avatar_gradient_start(std::size_t index) {
  // Whole-number steps keep the rows exact: every fifth row starts at 0.
  return static_cast<float>(index % 5) * 0.2f;
}

std::string_view permission_label(std::uint8_t kind) {
  static constexpr std::string_view kLabels[] = {
      "Use your camera",    "Use your microphone",          "Know your location",
      "Show notifications", "See text and images you copy", "Download several files"};
  // The 6 is the length of kLabels and has to change with it. The position in the table is the
  // kind's number, so new labels belong at the end; an unknown kind gets the general wording.
  return kind < 6 ? kLabels[kind] : std::string_view("Use a feature of your device");
}

bool prompt_close_button(const ThemeColors& palette) {
  Response r = interactive_rect("prompt-close", ImVec2(24, 24), AccessRole::PushButton, "Not now");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  if (r.hovered) {
    draw->AddCircleFilled(c, 12, palette.hover);
    ImGui::SetTooltip("Not now");
  }
  // The cross is drawn after the hover disc, which would otherwise cover it.
  draw->AddLine(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4), kMutedText, 1.5f);
  draw->AddLine(ImVec2(c.x - 4, c.y + 4), ImVec2(c.x + 4, c.y - 4), kMutedText, 1.5f);
  return r.clicked;
}

// Draws the header and returns true in the frame its close button is clicked. The cursor ends at
// the left edge, 6 px below the disc or the text, whichever reaches lower, ready for the body.
bool prompt_frame(const ThemeColors& palette, std::string_view title, std::string_view subtitle) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::Dummy(ImVec2(40, 40));
  paint_gradient_disc(draw, top, ImVec2(top.x + 40, top.y + 40), 0, 1);
  paint_icon(draw, ImVec2(top.x + 10, top.y + 10), ImVec2(top.x + 30, top.y + 30), IconKind::Key, kWhite);
  // The text starts after the 40 px disc and an 8 px gap, and stops 8 px short of the 24 px close
  // button: a width of 360 leaves 280.
  const float text_x = top.x + 48, text_w = width - 48 - 24 - 8;
  ImGui::SetCursorScreenPos(ImVec2(text_x, top.y + 1));
  ImGui::BeginGroup();
  // Wrap positions are measured from the window, not the screen, so this adds to GetCursorPosX
  // rather than using text_x.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_w);
  if (catalogue_active()) {
    translated_label(RichText{std::string(title), 15, palette.text});
    translated_label(RichText{std::string(subtitle), 12.5f, kMutedText});
  } else {
    // One line each, cut with an ellipsis to the room left.
    ImGui::PushClipRect(ImVec2(text_x, top.y), ImVec2(text_x + text_w, top.y + 44), true);
    ImFont* big = font_for_size(15);
    ImFont* small = font_for_size(12.5f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushFont(big);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
    ImGui::RenderTextEllipsis(draw, at, ImVec2(text_x + text_w, at.y + 22), text_x + text_w, text_x + text_w,
                              title.data(), title.data() + title.size(), nullptr);
    // The same title again, 0.6 px to the right, which thickens the strokes into a bolder look.
    ImGui::RenderTextEllipsis(draw, ImVec2(at.x + 0.6f, at.y), ImVec2(text_x + text_w, at.y + 22), text_x + text_w,
                              text_x + text_w, title.data(), title.data() + title.size(), nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PushFont(small);
    ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
    ImGui::RenderTextEllipsis(draw, ImVec2(at.x, at.y + 22), ImVec2(text_x + text_w, at.y + 40), text_x + text_w,
                              text_x + text_w, subtitle.data(), subtitle.data() + subtitle.size(), nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopClipRect();
    // RenderTextEllipsis paints without moving the layout cursor, so the space is claimed by hand;
    // otherwise the group would have no height.
    ImGui::Dummy(ImVec2(text_w, 38));
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The last item is the group just closed. This has to be read before the close button is drawn,
  // as that becomes the last item.
  const float bottom = std::max(top.y + 40, ImGui::GetItemRectMax().y);
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - 24, top.y));
  const bool closed = prompt_close_button(palette);
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 6));
  return closed;
}

// Draws the labels as equal buttons across the row and returns the index of the clicked one, or
// nothing. With {"Block", "Open in new tab"} and primary 1, the second is the filled button and a
// click on "Block" returns 0. Without a primary, all are outlined.
std::optional<std::size_t> prompt_buttons(const ThemeColors& palette, std::initializer_list<std::string_view> labels,
                                          std::optional<std::size_t> primary, float gap, float text_size) {
  const float w = prompt_button_width(ImGui::GetContentRegionAvail().x, labels.size(), gap);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  std::optional<std::size_t> clicked;
  std::size_t i = 0;
  for (std::string_view label : labels) {
    if (i > 0) ImGui::SameLine(0, gap);
    // The untranslated label is the widget's id, so it stays the same in any language; the
    // translation is what assistive tools are told.
    Response r = interactive_rect(label, ImVec2(w, 38), AccessRole::PushButton, translate(label).view());
    const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    if (primary == i) {
      paint_gradient_pill(draw, r.min, r.max, r.hovered ? 0.12f : 0.0f, 1);
      paint_translated_text(draw, c, {HAlign::Center, VAlign::Center}, label, text_size, kWhite);
    } else {
      if (r.hovered) draw->AddRectFilled(r.min, r.max, palette.hover, 19);
      draw->AddRect(r.min, r.max, palette.line, 19, 0, 1);
      paint_translated_text(draw, c, {HAlign::Center, VAlign::Center}, label, text_size, palette.text);
    }
    if (r.clicked) clicked = i;
    ++i;
  }
  return clicked;
}

void prompt_host(PromptState& state, const ThemeColors& palette, BarRect bar, std::vector<ui::UiCommand>& commands) {
  const PromptKind kind = due_prompt(state);
  const double now = ImGui::GetTime();
  // A change to None is recorded too, so a prompt that goes away and comes back has to wait out
  // the delay again.
  if (kind != state.shown || request_of(state, kind) != state.shown_request) {
    state.shown = kind;
    state.shown_request = request_of(state, kind);
    state.shown_at = now;
  }
  if (kind == PromptKind::None) return;

  std::optional<ui::UiCommand> answer;
  const ImVec2 at = prompt_position(bar);
  if (kind == PromptKind::Permission) {
    const PermissionView& view = *state.permission_view;
    // The tick box starts empty the first time; after that the stored value is what carries the
    // user's tick between frames.
    if (!state.remember_choice_set) {
      state.remember_choice = false;
      state.remember_choice_set = true;
    }
    // 2 means no answer yet. The body runs before anchored_popup returns, so the test below
    // already sees this frame's click.
    std::uint8_t choice = 2;
    bool remember = false;
    const std::string site = site_without_scheme(view.site);
    anchored_popup(at, palette, identity(kind), kPromptWidth,
                   [&] { permission_prompt(palette, view, site, choice, state.remember_choice, remember); });
    if (choice != 2) answer = ui::command::AnswerPermissionRequest{view.request_id, choice == 1, remember};
  } else if (kind == PromptKind::PageDialog) {
    const PageDialogView& view = *state.page_dialog_view;
    // Runs once per dialog request. Done in every frame, it would overwrite what the user is
    // typing with the default text.
    if (state.dialog_request != view.request_id) {
      state.dialog_text = view.default_text;
      state.stop_dialogs = false;
      state.dialog_takes_keyboard = true;
      state.dialog_request = view.request_id;
    }
    anchored_popup(at, palette, identity(kind), kPromptWidth, [&] {
      page_dialog_prompt(palette, view, state.dialog_text, state.stop_dialogs, state.dialog_takes_keyboard, answer);
    });
  } else {
    anchored_popup(at, palette, identity(kind), kPromptWidth, [&] {
      switch (kind) {
        case PromptKind::Popup: popup_request_prompt(palette, *state.blocked_popup_view, answer); break;
        case PromptKind::SavePassword: save_password_prompt(palette, *state.save_offer_view, answer); break;
        case PromptKind::FillPassword: choose_account_prompt(palette, *state.fill_accounts_view, answer); break;
        default: break;
      }
    });
  }
  if (!answer) return;
  // A pointer press dates from when the button went down; a key or an
  // assistive tool's press from now.
  const ImGuiIO& io = ImGui::GetIO();
  // For a prompt shown at 10.0, a button pressed at 9.9 and released at 10.8 dates from 9.9, so
  // the answer is dropped although the release came later.
  const double began = ImGui::IsMouseReleased(ImGuiMouseButton_Left) ? io.MouseClickedTime[ImGuiMouseButton_Left] : now;
  if (!prompt_press_counts(state.shown_at, began)) return;
  // The answer is queued and the view left as it is, so the same prompt is drawn again until the
  // view is cleared from outside this function.
  commands.push_back(std::move(*answer));
}

}  // namespace kelvarin::ui
