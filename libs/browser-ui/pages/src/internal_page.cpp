// The internal page frame: the page-name table, the column, the header, and
// the body by name; and the small helpers the list pages share.
#include "kelvarin/ui/pages/internal_page.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <unicode/unistr.h>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {

// Hashes the host to a steady position from 0.00 to 0.99. Unsigned arithmetic wraps on long hosts,
// and reading bytes as unsigned gives the same result whether or not char is signed. For "a": 7 *
// 31 + 97 = 314, and 314 % 100 = 14, giving 0.14.
float site_badge_position(std::string_view host) {
  std::uint32_t h = 7;
  for (unsigned char b : host) h = h * 31 + b;
  const std::uint32_t k = host.empty() ? 7 : h % 100;
  return static_cast<float>(k) / 100.0f;
}

// Blends from (92, 36, 206) at 0 towards (255, 106, 0) at 1, so a host keeps its colour. Position
// 0.14 gives (114, 45, 177), as fractions are cut off.
ImU32 site_badge_colour(std::string_view host) {
  const float t = site_badge_position(host);
  auto part = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 255.0f)); };
  return IM_COL32(part(92 + 163 * t), part(36 + 70 * t), part(206 - 206 * t), 255);
}

// Empty when the address does not parse or has no host; callers must allow for that.
std::string address_host(std::string_view address) {
  auto url = base::parse_url(address);
  if (!url || !url->has_host()) return {};
  return std::string(url->hostname());
}

// Takes the first whole code point, so a character outside the 16-bit range is not halved.
// Upper-casing may lengthen it: "ß" becomes "SS".
std::string first_letter_upper(std::string_view text) {
  if (text.empty()) return {};
  icu::UnicodeString all =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString first(all.char32At(0));
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  return out;
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

struct PageRow {
  std::string_view name;
  InternalPageInfo info;
  PageBody body;
};

// The array size must follow the rows. A size larger than the list would add rows with an empty
// name and a null body, which an empty page name would then match.
const std::array<PageRow, 8> kPages = {{
    {"about", {"About Kelvarin", 900}, draw_about_page},
    {"history", {"Browsing history", 900}, draw_history_page},
    {"settings", {"Settings", 1100}, draw_settings_body},
    {"security", {"Security", 900}, draw_security_body},
    {"bookmarks", {"Your bookmarks", 900}, draw_bookmarks_page},
    {"downloads", {"Downloads", 900}, draw_downloads_page},
    {"passwords", {"Passwords", 900}, draw_passwords_page},
    {"extensions", {"Extensions", 900}, draw_extensions_page},
}};

// Names must match exactly, including case. The pointer refers to the static table and stays
// valid.
const PageRow* find_page(std::string_view name) {
  for (const PageRow& row : kPages)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

InternalPageInfo internal_page_info(std::string_view name) {
  const PageRow* row = find_page(name);
  return row ? row->info : InternalPageInfo{"Kelvarin", 900};
}

// The page's own width is an upper limit: Settings at 1100 gets 800 when 800 is available and
// stays at 1100 when 1400 is. A NaN counts as no limit.
float internal_page_column(float page_width, float available) {
  if (std::isnan(available)) return page_width;
  return std::min(page_width, available);
}

// Null for an unknown name, so test it before calling; the page then shows its header alone under
// the fallback title.
PageBody internal_page_body(std::string_view name) {
  const PageRow* row = find_page(name);
  return row ? row->body : nullptr;
}

void draw_internal_page(std::string_view name, PageContext& page) {
  const InternalPageInfo info = internal_page_info(name);
  page.width = internal_page_column(info.width, ImGui::GetContentRegionAvail().x);
  // Labels wrap at the column's right edge; bodies size their rows by
  // `page.width`, so nothing reaches past it.
  ImGui::BeginGroup();
  ImGui::PushItemWidth(page.width);
  // The wrap position is measured in window coordinates, hence the cursor's x is added to the
  // width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + page.width);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  ui::translated_label({"KELVARIN", 11.0f, ui::kAccent});
  ImGui::Dummy(ImVec2(0, 9));
  ui::translated_label({std::string(info.title), 30.0f, std::nullopt});
  ImGui::Dummy(ImVec2(0, 20));
  // The body runs inside the styles pushed above and must leave ImGui's stacks as it found them,
  // or the pops below would remove the wrong entries.
  if (const PageBody body = internal_page_body(name)) body(page);
  ImGui::PopStyleVar();
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

}  // namespace kelvarin::ui
