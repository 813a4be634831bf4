/*
 * Drives a settings or security page on a real profile and turns what a test names by its text
 * into input events at coordinates. Each interaction ends in frame(), which records the drawn
 * texts and boxes, the pushed commands and the database rows changed, and keeps a copy as the last
 * frame. Clicks by text look up their target in that copy, so a frame has to be drawn before them.
 * An interaction of several frames returns the trace of its first frame, with the commands and
 * saves of all its frames merged.
 */
#include "support/settings_fixture.h"

#include <stdexcept>

#include <sqlite3.h>

#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/window/notices.h"
#include "kelvarin/ui/settings/security_page.h"
#include "kelvarin/ui/settings/settings_screen.h"

namespace kelvarin::ui::testing {

bool Drawn::shows(std::string_view english) const { return text(english) != nullptr; }

std::size_t Drawn::count(std::string_view english) const {
  std::size_t n = 0;
  for (const TracedText& t : trace.texts) n += t.text == english;
  return n;
}

// The && decrements nth only on a matching text: with nth 1 the first match takes it to 0 and the
// second is returned. The pointer leads into this object's own trace and dies with it.
const TracedText* Drawn::text(std::string_view english, std::size_t nth) const {
  for (const TracedText& t : trace.texts)
    if (t.text == english && nth-- == 0) return &t;
  return nullptr;
}

std::vector<std::string> Drawn::texts_at(float size, std::optional<ImU32> color) const {
  std::vector<std::string> out;
  for (const TracedText& t : trace.texts)
    if (t.size == size && (!color || t.color == *color)) out.push_back(t.text);
  return out;
}

SettingsFixture::SettingsFixture(bool is_private, Page page)
    : dir_("kelvarin-settings"), gui_(ImVec2(1300, 4000)), page_(page) {
  auto opened = core::open_profile_in(core::DataFolder{dir_.path(), core::DataFolderSource::Environment}, std::nullopt,
                                      "Default", is_private);
  if (!opened) throw std::runtime_error(opened.error());
  // The profile is emplaced here because opening it can fail; as a member declared after dir_, it
  // is destroyed before the folder object.
  profile_.emplace(std::move(*opened));
  // The default shortcuts' icons would be fetched from the real sites.
  profile_->settings.auto_shortcut_icons = false;
  ui.pages.download_folder_text = (dir_.path() / "Downloads").string();
}

Drawn SettingsFixture::frame(std::vector<InputEvent> events) {
  Drawn d;
  sqlite3* db = profile_->database.connection();
  // SQLite's counter runs from the opening of the connection, so only the difference between two
  // readings belongs to this frame.
  const auto before = sqlite3_total_changes(db);
  set_draw_trace(&d.trace);
  gui_.frame(
      [&] {
        if (page_ == Page::Settings)
          draw_settings_page(ui.settings, ui.pages, *profile_, d.commands);
        else
          draw_security_page(ui.settings, *profile_, d.commands);
        if (with_status_message) {
          ui::WindowInput in;
          in.status = &profile_->status;
          ui::notices_after_content(ui, in);
        }
      },
      std::move(events), 1100);
  // The trace target is a local of this call, so it is unset before the return; a later draw would
  // otherwise write into a dead object.
  set_draw_trace(nullptr);
  d.saves = sqlite3_total_changes(db) - before;
  last_ = d;
  return d;
}

// The two empty frames let the toolkit report the click. The returned trace is still that of the
// click's own frame; last() holds the settled one.
Drawn SettingsFixture::click_at(ImVec2 point) {
  Drawn all = frame(testing::click_at(point));
  for (int i = 0; i < 2; ++i) {
    Drawn more = frame();
    all.commands.insert(all.commands.end(), more.commands.begin(), more.commands.end());
    all.saves += more.saves;
  }
  return all;
}

Drawn SettingsFixture::click(std::string_view english, std::size_t nth) {
  const TracedText* t = last_.text(english, nth);
  if (!t) throw std::runtime_error("not drawn: " + std::string(english));
  // The point is worked out before the call, since t leads into last_, which the next frame
  // overwrites.
  return click_at(ImVec2((t->min.x + t->max.x) / 2, (t->min.y + t->max.y) / 2));
}

Drawn SettingsFixture::click_switch(std::string_view title) {
  const TracedText* t = last_.text(title);
  if (!t) throw std::runtime_error("no row: " + std::string(title));
  // The switch of a row is the first one whose top lies within the row.
  for (const TracedRect& r : last_.trace.rects) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test on
    // the role.
    if (r.role.rfind("switch", 0) != 0) continue;
    // A title from y 100 to 118 accepts switch tops from 80 to 148; the first in drawing order
    // wins.
    if (r.min.y >= t->min.y - 20 && r.min.y <= t->max.y + 30)
      return click_at(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
  }
  throw std::runtime_error("no switch by: " + std::string(title));
}

Drawn SettingsFixture::type_and_enter(ImVec2 point, std::string_view text) {
  Drawn all = click_at(point);
  // Select all first, so the text replaces what the field held.
  std::vector<InputEvent> typing = {KeyEvent{'a', 4, modifiers::kCtrl, true, false},
                                    KeyEvent{'a', 4, modifiers::kCtrl, false, false}};
  auto add = [&](const Drawn& more) {
    all.commands.insert(all.commands.end(), more.commands.begin(), more.commands.end());
    all.saves += more.saves;
  };
  add(frame(std::move(typing)));
  // Ctrl up, so the typed characters are not taken for shortcuts.
  add(frame({KeyEvent{0, 224, 0, false, false}}));
  add(frame());
  // Everything in the field is selected by now, so for an empty text a Backspace clears it.
  if (!text.empty())
    typing = {TextInputEvent{std::string(text)}};
  else
    typing = {KeyEvent{8, 42, 0, true, false}, KeyEvent{8, 42, 0, false, false}};

  add(frame(std::move(typing)));
  for (int i = 0; i < 3; ++i) add(frame());
  add(frame({KeyEvent{13, 40, 0, true, false}, KeyEvent{13, 40, 0, false, false}}));
  for (int i = 0; i < 3; ++i) add(frame());
  return all;
}

// Gives the defaults when there is no row or its text is empty, and throws when the text does not
// parse.
core::Settings SettingsFixture::stored() {
  sqlite3* db = profile_->database.connection();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key='settings'", -1, &st, nullptr);
  std::string text;
  // Copied into a string now, because SQLite's text pointer ends with the statement finalized
  // below.
  if (sqlite3_step(st) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (text.empty()) return core::default_settings();
  auto parsed = core::parse_settings(text);
  if (!parsed) throw std::runtime_error("stored settings do not parse");
  return *parsed;
}

}  // namespace kelvarin::ui::testing
