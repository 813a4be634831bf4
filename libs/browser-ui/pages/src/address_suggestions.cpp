// The address suggestion list (see address_suggestions.h): its rows, keys,
// clicks and the pop-up that shows them under the field.
#include "kelvarin/ui/pages/address_suggestions.h"

#include <SDL_scancode.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <imgui_internal.h>

#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/foundation/web_text.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// Builds the suggestion rows for the typed text, shows them in a window under the field and turns
// a click or Enter into the chosen row's command. In a frame, address_suggestions first tests a
// click against the rows kept from the last frame, then starts or clears the remote phrase request
// if the text changed, builds fresh rows, applies the keys and draws. Rows, rectangles, selection,
// hidden flag and owner live in SuggestionListState, which fields with different owner values can
// share. The presses taken by take_suggestion_keys come back to the list as field.keys.
std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Gives the letter for a row's circle. char32At reads a whole code point, so a character that
// needs two UTF-16 units isn't cut in half; an empty text gives a bullet.
std::string upper_first(std::string_view text) {
  if (text.empty()) return "\xE2\x80\xA2";
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString first(u.char32At(0));
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  return out;
}

bool take_press(int key) {
  ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsKeyPressed(key, true)) return false;
  // Both fields are reset because IsKeyPressed reads the duration, where -1 means not held, and
  // the next frame works the duration out from KeysDown. A widget that asks for the key later in
  // this frame then sees no press.
  io.KeysDown[key] = false;
  io.KeysDownDuration[key] = -1.0f;
  return true;
}

struct Palette {
  ImU32 fill, border, highlight, label;
};
Palette palette(bool dark) {
  if (dark)
    return {IM_COL32(37, 33, 50, 255), IM_COL32(70, 62, 96, 255), IM_COL32(62, 53, 92, 255),
            IM_COL32(236, 232, 248, 255)};
  return {IM_COL32(255, 255, 255, 255), IM_COL32(210, 200, 240, 255), IM_COL32(240, 233, 253, 255),
          IM_COL32(16, 36, 88, 255)};
}

// Drops the list only if this field owns it, so a field without focus can't wipe the list another
// field is showing. If the rows are already gone, as after Enter, the leftover rectangles go too.
void empty_list(SuggestionListState& ui, std::uint8_t owner) {
  if (ui.suggestions_owner == owner) {
    ui.suggestions.clear();
    ui.suggestion_rows.clear();
  } else if (ui.suggestions.empty()) {
    ui.suggestion_rows.clear();
  }
}

// The fetcher is made at the first request, so there may be nothing to clear yet.
void clear_phrases(SuggestionListState& ui) {
  if (ui.remote_suggestions) ui.remote_suggestions->clear();
}

void row_icon(ImDrawList* draw, const Suggestion& row, ImVec2 c) {
  switch (row.kind) {
    case SuggestionKind::SearchPhrase:
      ui::paint_icon(draw, ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9), ui::IconKind::Search, ui::kMutedText);
      return;
    case SuggestionKind::BookmarkMatch:
      ui::paint_icon(draw, ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9), ui::IconKind::Star, ui::kAccent);
      return;
    case SuggestionKind::HistoryMatch:
    case SuggestionKind::OpenTabMatch:
      draw->AddCircleFilled(
          c, 9, row.kind == SuggestionKind::HistoryMatch ? IM_COL32(120, 150, 205, 255) : IM_COL32(255, 106, 0, 255));
      paint_web_text(draw, c, {ui::HAlign::Center, ui::VAlign::Center}, upper_first(row.label), 10, ui::kWhite);
      return;
  }
}

// Draws the rows top to bottom; returns their screen rectangles.
std::vector<PageRect> draw_rows(const std::vector<Suggestion>& rows, std::size_t phrases,
                                std::optional<std::size_t> selected, const Palette& colours, float width) {
  std::vector<PageRect> rects;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiIO& io = ImGui::GetIO();
  const bool pointer = ImGui::IsMousePosValid(&io.MousePos);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Suggestion& row = rows[i];
    // The divider goes in front of the first row that isn't a phrase. If all rows are phrases, i
    // never reaches that count and no line is drawn.
    if (phrases > 0 && i == phrases) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(width, 10));
      draw->AddLine(ImVec2(at.x + 12, at.y + 5), ImVec2(at.x + width - 12, at.y + 5), colours.border, 1);
    }
    // address_suggestions adds up the same 38 and 50 px, and the divider's 10, to size the window,
    // so both places must change together.
    const float height = row.detail.empty() ? 38.0f : 50.0f;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + height);
    ImGui::Dummy(ImVec2(width, height));
    // rects[i] belongs to rows[i]. The divider adds no rectangle, which keeps the indices equal
    // for the click test in the next frame.
    rects.push_back({min.x, min.y, max.x, max.y});
    const bool over =
        pointer && io.MousePos.x >= min.x && io.MousePos.x <= max.x && io.MousePos.y >= min.y && io.MousePos.y <= max.y;
    // An empty optional equals no index, so without a keyboard selection only a row under the
    // pointer is highlighted.
    if (selected == i || over) draw->AddRectFilled(min, max, colours.highlight, 14);
    ui::describe_control(ImGui::GetCurrentWindow()->GetID(static_cast<int>(i)), ui::AccessRole::ListItem, row.label,
                         {.selected = selected == i}, min, max);
    const float mid = (min.y + max.y) / 2;
    row_icon(draw, row, ImVec2(min.x + 22, mid));
    draw->PushClipRect(ImVec2(min.x + 44, min.y), ImVec2(max.x - 14, max.y), true);
    if (row.detail.empty()) {
      paint_web_text(draw, ImVec2(min.x + 44, mid), {ui::HAlign::Left, ui::VAlign::Center}, row.label, 14.5f,
                     colours.label);
    } else {
      paint_web_text(draw, ImVec2(min.x + 44, min.y + 10), {}, row.label, 14, colours.label);
      paint_web_text(draw, ImVec2(min.x + 44, min.y + 29), {}, row.detail, 11.5f, ui::kMutedText);
    }
    draw->PopClipRect();
  }
  return rects;
}

}  // namespace

// The result serves the request test, the remote request and the local matching alike. Text of
// nothing but whitespace becomes empty, which closes the list.
std::string suggestion_query(std::string_view text) {
  // Bad bytes become U+FFFD, as they would on their way to the server.
  return base::sanitize_utf8(base::trim_unicode_whitespace(text));
}

bool remote_fetch_qualifies(std::string_view query) {
  return !query.empty() && query.size() <= 120 && query.find("://") == std::string_view::npos &&
         (query.size() < 81 || query.find(' ') == std::string_view::npos);
}

// Rows come in a fixed order: up to 6 phrases, 2 open tabs, 3 bookmarks and 4 history pages, 15 at
// most. Phrases must stay first, because the caller counts the leading ones to place the divider.
std::vector<Suggestion> build_suggestions(std::string_view query, std::span<const std::string> phrases,
                                          const SuggestionSources& in) {
  std::vector<Suggestion> rows;
  const std::string key = lower(query);
  for (const std::string& phrase : phrases) {
    if (rows.size() == 6) break;
    // A phrase that equals the typed text, case aside, would only repeat it. Skipping it uses up
    // none of the six places.
    if (lower(phrase) == key) continue;
    rows.push_back({phrase, "", command::Navigate{phrase}, SuggestionKind::SearchPhrase});
  }
  // Counted in bytes: one ASCII letter stops here, while one Cyrillic letter is two bytes and goes
  // on to the local matches.
  if (query.size() < 2) return rows;
  std::size_t tabs = 0;
  for (const WindowTab& tab : in.tabs) {
    if (tabs == 2) break;
    if (tab.id == in.active) continue;
    if (lower(tab.title).find(key) == std::string::npos && lower(tab.address).find(key) == std::string::npos) continue;
    rows.push_back(
        {tab.title, "Switch to tab \xC2\xB7 " + tab.address, command::SelectTab{tab.id}, SuggestionKind::OpenTabMatch});
    ++tabs;
  }
  if (in.search_bookmarks) {
    const std::vector<FoundPage> found = in.search_bookmarks(query);
    for (std::size_t i = 0; i < found.size() && i < 3; ++i)
      rows.push_back(
          {found[i].title, found[i].address, command::Navigate{found[i].address}, SuggestionKind::BookmarkMatch});
  }
  if (in.search_history) {
    const std::vector<FoundPage> found = in.search_history(query);
    // i counts the results looked at, not the rows added. If the first two are already listed as
    // bookmarks, at most two history rows follow.
    for (std::size_t i = 0; i < found.size() && i < 4; ++i) {
      const FoundPage& page = found[i];
      bool listed = false;
      // Bookmark and history rows keep the bare address in detail, so these are the rows a page
      // can repeat. A tab row's detail starts with "Switch to tab" and doesn't equal an address.
      for (const Suggestion& row : rows) listed = listed || row.detail == page.address;
      if (listed) continue;
      rows.push_back({page.title.empty() ? page.address : page.title, page.address, command::Navigate{page.address},
                      SuggestionKind::HistoryMatch});
    }
  }
  return rows;
}

// Takes the presses only while this owner's list is up and its field has focus; otherwise they
// stay for other widgets. This works because address_suggestions empties the rows when it closes
// the list.
SuggestionKeys take_suggestion_keys(const SuggestionListState& ui, std::uint8_t owner, bool field_focused) {
  if (!field_focused || ui.suggestions.empty() || ui.suggestions_owner != owner) return {};
  SuggestionKeys keys;
  keys.down = take_press(SDL_SCANCODE_DOWN);
  keys.up = take_press(SDL_SCANCODE_UP);
  keys.escape = take_press(SDL_SCANCODE_ESCAPE);
  return keys;
}

// Runs the selected row, or navigates to the typed text if there is no selection. The index is
// checked because the rows are rebuilt while the selection stays, so a shorter list can leave it
// past the end.
void enter_with_suggestions(SuggestionListState& ui, std::string_view text, std::vector<UiCommand>& commands) {
  if (ui.suggestion_selected && *ui.suggestion_selected < ui.suggestions.size()) {
    commands.push_back(ui.suggestions[*ui.suggestion_selected].command);
  } else {
    commands.emplace_back(command::Navigate{std::string(text)});
  }
  ui.suggestions.clear();
  // Without this flag the next frame would build the list again for the same text while the field
  // has focus. It is lowered when the text changes.
  ui.suggestions_hidden = true;
}

// The order of the steps matters. The click is tested first because the press can take focus away
// from the field, and the focus test further down would then empty the list before the row was
// found.
void address_suggestions(SuggestionListState& ui, const SuggestionSources& in, const SuggestionField& field,
                         std::vector<UiCommand>& commands) {
  const std::string query = suggestion_query(field.text);
  // A click on a row of the list shown last frame (found from the press).
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMousePosValid(&io.MousePos) &&
      ui.suggestions_owner == field.owner) {
    // The two vectors can differ in length, since Enter empties the rows but leaves the
    // rectangles, so the loop stops at the shorter one.
    for (std::size_t i = 0; i < ui.suggestion_rows.size() && i < ui.suggestions.size(); ++i) {
      const PageRect& r = ui.suggestion_rows[i];
      if (io.MousePos.x < r.left || io.MousePos.x > r.right || io.MousePos.y < r.top || io.MousePos.y > r.bottom)
        continue;
      commands.push_back(ui.suggestions[i].command);
      ui.suggestions.clear();
      ui.suggestion_rows.clear();
      ui.suggestions_hidden = true;
      return;
    }
  }
  // An edit drops the selection and reopens a list that Escape, Enter or a click had closed.
  if (field.changed) {
    ui.suggestion_selected.reset();
    ui.suggestions_hidden = false;
    // If one of these conditions rules out a request, the old phrases are cleared as well, so they
    // don't stay beside a text they weren't fetched for.
    if (in.private_window || !in.search_suggestions || in.suggestion_endpoint.empty() ||
        !remote_fetch_qualifies(query)) {
      clear_phrases(ui);
    } else {
      if (!ui.remote_suggestions)
        ui.remote_suggestions =
            std::make_shared<ui::RemoteSuggestions>(in.suggestion_endpoint, [] { ui::request_repaint(); });
      ui.remote_suggestions->request(query);
    }
  }
  if (!field.focused || query.empty() || ui.suggestions_hidden) {
    empty_list(ui, field.owner);
    return;
  }
  const std::vector<std::string> phrases =
      ui.remote_suggestions ? ui.remote_suggestions->phrases() : std::vector<std::string>{};
  std::vector<Suggestion> rows = build_suggestions(query, phrases, in);
  if (rows.empty()) {
    empty_list(ui, field.owner);
    return;
  }
  const std::size_t n = rows.size();
  // The selection wraps, and n is at least 1 here because an empty list has returned. With n = 5,
  // Down takes 4 to 0 and Up takes 0 to (0 + 5 - 1) % 5 = 4; n is added first because the index is
  // unsigned. With no selection, Down starts at the first row and Up at the last.
  if (field.keys.down) ui.suggestion_selected = ui.suggestion_selected ? (*ui.suggestion_selected + 1) % n : 0;
  if (field.keys.up) ui.suggestion_selected = ui.suggestion_selected ? (*ui.suggestion_selected + n - 1) % n : n - 1;
  if (field.keys.escape) ui.suggestions_hidden = true;
  if (ui.suggestions_hidden) {
    empty_list(ui, field.owner);
    return;
  }
  std::size_t phrase_rows = 0;
  while (phrase_rows < rows.size() && rows[phrase_rows].kind == SuggestionKind::SearchPhrase) ++phrase_rows;

  const Palette colours = palette(in.dark_mode);
  const float width = field.max.x - field.min.x;
  ImGui::SetNextWindowPos(ImVec2(field.min.x, field.max.y + 6));
  // Must match what draw_rows lays out: 16 for the padding above and below, the rows, 10 for a
  // divider, and 2 px between items, where the divider counts as one. Three phrases and two pages
  // give 16 + 3 * 38 + 2 * 50 + 10 + 2 * 5 = 250.
  float height = 16;
  std::size_t items = rows.size() + (phrase_rows > 0 && phrase_rows < rows.size() ? 1 : 0);
  for (const Suggestion& row : rows) height += row.detail.empty() ? 38.0f : 50.0f;
  if (items > rows.size()) height += 10;
  height += 2.0f * static_cast<float>(items - 1);
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
  // NoFocusOnAppearing leaves the keyboard focus in the address field when the list opens, so
  // typing can go on.
  ImGui::Begin("##address-suggestions", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Raises the list above the other windows without giving it focus.
  ImGui::BringWindowToDisplayFront(window);
  // The toolkit draws no shadow: the card paints its own, outside its edges,
  // then its fill and border over it.
  const ImVec2 wmin = window->Pos, wmax(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The window's own clip rectangle would cut off the shadow, which lies outside its edges.
  draw->PushClipRectFullScreen();
  ui::paint_shadow(draw, wmin, wmax, 22, ui::Shadow{ImVec2(0, 8), 26, 0, IM_COL32(0, 0, 0, 70)});
  draw->PopClipRect();
  draw->AddRectFilled(wmin, wmax, colours.fill, 22);
  draw->AddRect(wmin, wmax, colours.border, 22, 0, 1);
  ui::begin_access_panel("Suggestions", wmin, wmax);
  std::vector<PageRect> rects = draw_rows(rows, phrase_rows, ui.suggestion_selected, colours, width - 16);
  ui::end_access_panel();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // Kept for the next frame, so that a click, the arrow keys and Enter act on the rows that were
  // really shown.
  ui.suggestions = std::move(rows);
  ui.suggestion_rows = std::move(rects);
  ui.suggestions_owner = field.owner;
}

}  // namespace kelvarin::ui
