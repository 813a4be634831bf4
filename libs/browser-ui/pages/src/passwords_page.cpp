// The passwords page: the protection card, the unlock button or the list
// with search, rows (show, hide, copy, delete), the add form, and lock.
// Passwords reach the page only as the one revealed password; every vault
// operation is a command the application runs as a verified job.
#include "kelvarin/ui/pages/passwords_page.h"

#include <algorithm>
#include <cstring>

#include <imgui_internal.h>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/pages/list_rows.h"

namespace kelvarin::ui {

// Draws the passwords page anew each frame and turns its clicks into commands on page.commands.
// draw_passwords_page works from the top down and returns early for a private profile and then for
// a locked list, so the add form and the rows are reached only while passwords_unlocked holds a
// value. What is typed, searched, revealed or reported lives in PagesState between frames. The
// form's secret sits there in a fixed buffer, and the toolkit holds text of its own for a field
// being edited, so the code clears both through wipe_password_buffer.
std::string_view password_display_site(std::string_view origin) {
  const std::size_t at = origin.find("://");
  return at == std::string_view::npos ? origin : origin.substr(at + 3);
}

std::optional<ui::command::SavePassword> password_save_command(std::string_view site, std::string_view user,
                                                               std::string_view password) {
  if (password.empty()) return std::nullopt;
  auto url = base::parse_url(base::trim_ascii_whitespace(site));
  // "httpx:" and other look-alikes are no web address: the scheme must be
  // exactly http or https, with a host.
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->has_host()) return std::nullopt;
  // The site, not the page: a password fills on every page of its origin.
  return ui::command::SavePassword{url->origin(), std::string(base::trim_ascii_whitespace(user)),
                                   engine::SecretText(std::string(password))};
}

// Clears the caller's buffer and, when the given field was the last one edited, the toolkit's text
// for it. The writes go through a volatile pointer because the compiler could otherwise drop
// stores that nothing reads afterwards.
void wipe_password_buffer(std::array<char, 256>& buffer, ImGuiID field) {
  volatile char* p = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // The toolkit has one text state for all input fields, so the ID check keeps another field's
  // text from being cleared. Zero is excluded because it is also the state's ID before any field
  // has been edited.
  if (field != 0 && g.InputTextState.ID == field) {
    auto zero = [](auto& vec) {
      if (!vec.empty())
        std::memset(static_cast<void*>(vec.Data), 0, static_cast<std::size_t>(vec.Size) * sizeof(vec.Data[0]));
    };
    zero(g.InputTextState.TextW);
    zero(g.InputTextState.TextA);
    zero(g.InputTextState.InitialTextA);
    // The vectors keep their size, so the lengths are set to zero as well; otherwise the state
    // would still describe a text of zero bytes.
    g.InputTextState.CurLenA = g.InputTextState.CurLenW = 0;
    // The state keeps its ID after the field loses the focus, hence this separate test. A field
    // still active would go on working from the toolkit's state instead of the wiped buffer.
    if (g.ActiveId == field) ImGui::ClearActiveID();
  }
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

using namespace ui;

constexpr const char* kSecretFieldId = "##password-form-secret";

// GetID hashes the label together with the current ID stack, so this equals the field's ID only
// where the stack is the same as at the InputText call.
ImGuiID secret_field_id() { return ImGui::GetID(kSecretFieldId); }

void protection_card(const PagePalette& palette, float width) {
  ui::page_card(width, palette.subtle, palette.line, 18, ImVec2(18, 18), [&](float inner) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::Dummy(ImVec2(44, 44));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    paint_gradient_pill(draw, a, b, 0, 1);
    paint_icon(draw, ImVec2(a.x + 11, a.y + 11), ImVec2(b.x - 11, b.y - 11), IconKind::Shield, kWhite);
    ImGui::SameLine(0, 8);
    ImGui::BeginGroup();
    // The icon takes 44 and the gap 8, so 52 is taken from the inner width to wrap at the card's
    // inner edge. An inner width of 600 leaves 548 for the text.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner - 52);
    translated_label({"Protected by your device", 15.0f, palette.text});
    // On Linux the identity check asks for the login password.
    translated_label({format_text("Passwords are encrypted on this device (XChaCha20-Poly1305, key wrapped by your "
                                  "operating system). Viewing, filling or saving one asks you to verify with {}.",
                                  {"your login password"}),
                      12.0f, kMutedText});
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
  });
}

// While a vault job runs, the button is disabled, greyed and relabelled, and the click test checks
// the flag again, so no second unlock is queued behind the first.
void unlock_button(PageContext& page) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const bool waiting = page.ui.vault_job_running;
  const std::string_view label = waiting ? "Waiting for verification\xE2\x80\xA6" : "Unlock passwords";
  const Response r = interactive_rect("unlock-passwords", ImVec2(translated_text_width(label, 14) + 48, 42),
                                      AccessRole::PushButton, label, {.enabled = !waiting});
  // The radius 21 is half the height of 42, which gives the grey button fully round ends.
  if (waiting)
    draw->AddRectFilled(r.min, r.max, IM_COL32(170, 160, 205, 255), 21);
  else
    paint_gradient_pill(draw, r.min, r.max, r.hovered ? 0.12f : 0.0f, 1);
  paint_translated_text(draw, ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2),
                        {HAlign::Center, VAlign::Center}, label, 14, kWhite);
  if (r.clicked && !waiting) page.commands.emplace_back(command::UnlockPasswords{});
}

void add_form(PageContext& page, const PagePalette& palette, float width) {
  PagesState& ui = page.ui;
  ui::page_card(width, palette.subtle, palette.line, 16, ImVec2(16, 16), [&](float inner) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.surface);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
    translated_label({"Website", 12.0f, kMutedText});
    text_field("##password-form-site", ui.password_form_site, "https://accounts.example.org", inner, "Website");
    ImGui::Dummy(ImVec2(0, 6));
    translated_label({"Username", 12.0f, kMutedText});
    text_field("##password-form-user", ui.password_form_user, "", inner, "Username");
    ImGui::Dummy(ImVec2(0, 6));
    translated_label({"Password", 12.0f, kMutedText});
    ImGui::SetNextItemWidth(inner);
    // InputText keeps a terminating zero inside the size it is given, so a buffer of 256 bytes
    // holds a password of at most 255 bytes.
    ImGui::InputText(kSecretFieldId, ui.password_form_secret.data(), ui.password_form_secret.size(),
                     ImGuiInputTextFlags_Password);
    describe_last_item(AccessRole::TextEntry, "Password");
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, 10));
    if (gradient_button("Verify and save")) {
      // A view into the buffer, not a copy: it must be used before the buffer is wiped. strnlen
      // keeps the scan inside the array.
      const std::string_view secret(ui.password_form_secret.data(),
                                    ::strnlen(ui.password_form_secret.data(), ui.password_form_secret.size()));
      if (auto save = password_save_command(ui.password_form_site, ui.password_form_user, secret)) {
        page.commands.emplace_back(std::move(*save));
        // Wiped only after the command has taken its own copy of the password. The form closes at
        // once, without waiting for the save to be carried out.
        wipe_password_buffer(ui.password_form_secret, secret_field_id());
        ui.password_form_site.clear();
        ui.password_form_user.clear();
        ui.password_form_open = false;
      } else {
        // The fields keep their contents so that the user can correct them. The notice card is
        // drawn above the form, so the text first appears in the next frame.
        ui.password_notice = "Enter a website address (https://\xE2\x80\xA6) and a password.";
      }
    }
  });
}

void password_row(PageContext& page, const PagePalette& palette, const PasswordListItem& item, float width) {
  ui::page_card(width, palette.subtle, palette.line, 16, ImVec2(14, 10), [&](float inner) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const std::string_view site = password_display_site(item.origin);
    // Kept so that the buttons can return to the top of the row after the text group has moved the
    // cursor down.
    const float top = ImGui::GetCursorPosY();
    ImGui::Dummy(ImVec2(36, 36));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    paint_gradient_pill(draw, a, b, site_badge_position(site), 1);
    const std::string letter = first_letter_upper(site);
    if (!letter.empty())
      paint_translated_string(draw, ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), {HAlign::Center, VAlign::Center}, letter,
                              15, kWhite);
    ImGui::SameLine(0, 6);
    ImGui::BeginGroup();
    translated_label({std::string(site), 14.0f, palette.text}, true);
    translated_label({item.username.empty() ? std::string("(no username)") : item.username, 12.0f, kMutedText}, true);
    // password_revealed holds a single id and secret, so showing another row's password replaces
    // this one, and HidePassword needs no id.
    const bool shown = page.ui.password_revealed && page.ui.password_revealed->first == item.id;
    if (shown) {
      ImGui::PushFont(font_for_size(13, FontFamily::Monospace));
      ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
      const std::string_view secret = page.ui.password_revealed->second.view();
      // The end is passed because a view need not end in a zero byte. The text is not read as a
      // format, so a percent sign in a password is drawn as it is.
      ImGui::TextUnformatted(secret.data(), secret.data() + secret.size());
      ImGui::PopStyleColor();
      ImGui::PopFont();
    } else {
      // The number of bullets is fixed, so it does not tell the length of the password.
      translated_label(
          {"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", 12.0f,
           kMutedText},
          true);
    }
    ImGui::EndGroup();
    // The buttons from the right edge: Delete, Copy, Show or Hide.
    const std::string_view show = shown ? "Hide" : "Show";
    // The widths are measured first because the buttons are drawn from left to right but must end
    // at the right edge. With an inner width of 600 and widths of 70, 60 and 65, the first starts
    // at 600 - 195 - 16 = 389, where 16 is the two gaps of 8.
    const float dw = translated_text_width("Delete", 12.5f) + 26, cw = translated_text_width("Copy", 12.5f) + 26,
                sw = translated_text_width(show, 12.5f) + 26;
    ImGui::SameLine(0, 0);
    const float line_left = a.x;
    // top is a position in the scrolled content, while this call wants screen coordinates, so the
    // window's position is added and the scroll offset taken away.
    ImGui::SetCursorScreenPos(
        ImVec2(line_left + inner - dw - cw - sw - 16, ImGui::GetWindowPos().y + top - ImGui::GetScrollY() + 4));
    // The rows share their button labels, and the toolkit derives a control's ID from its label;
    // without the item's id the buttons of different rows would collide.
    ImGui::PushID(item.id.c_str());
    if (chip_button(palette, show, ChipStyle::Theme)) {
      if (shown)
        page.commands.emplace_back(command::HidePassword{});
      else
        page.commands.emplace_back(command::ShowPassword{item.id});
    }
    ImGui::SameLine(0, 8);
    if (chip_button(palette, "Copy", ChipStyle::Theme)) page.commands.emplace_back(command::CopyPassword{item.id});
    ImGui::SameLine(0, 8);
    if (chip_button(palette, "Delete", ChipStyle::Danger)) page.commands.emplace_back(command::DeletePassword{item.id});
    ImGui::PopID();
  });
}

}  // namespace

void draw_passwords_page(PageContext& page) {
  PagesState& ui = page.ui;
  const PagePalette palette = page_palette(page.profile.settings.dark_mode);
  protection_card(palette, page.width);
  ImGui::Dummy(ImVec2(0, 14));
  if (page.profile.is_private) {
    translated_label({"Passwords are not saved or filled in private windows.", 13.0f, kMutedText});
    return;
  }
  if (ui.password_notice) {
    ui::page_card(page.width, IM_COL32(255, 235, 230, 255), 0, 12, ImVec2(12, 12), [&](float inner) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
      translated_label({*ui.password_notice, 12.5f, IM_COL32(176, 48, 24, 255)});
      ImGui::PopTextWrapPos();
    });
    ImGui::Dummy(ImVec2(0, 10));
  }
  if (!ui.passwords_unlocked) {
    // Locked: nothing typed into the form outlives the list.
    wipe_password_buffer(ui.password_form_secret, secret_field_id());
    ImGui::Dummy(ImVec2(0, 8));
    unlock_button(page);
    ImGui::Dummy(ImVec2(0, 8));
    translated_label({"The list stays locked until you verify.", 12.0f, kMutedText});
    return;
  }
  // Each SameLine puts the cursor back on the search box's line, so the height is set again from
  // row_y after each one, 4 lower for the buttons.
  const float row_y = ImGui::GetCursorPosY();
  search_field_box(palette, ui.password_search, "##password-search", "Search passwords");
  ImGui::SameLine(0, 8);
  ImGui::SetCursorPosY(row_y + 4);
  if (chip_button(palette, ui.password_form_open ? "Cancel" : "Add password", ChipStyle::Theme)) {
    ui.password_form_open = !ui.password_form_open;
    // Cancel wipes only the secret; the website and username stay for the next time the form is
    // opened.
    if (!ui.password_form_open) wipe_password_buffer(ui.password_form_secret, secret_field_id());
  }
  ImGui::SameLine(0, 8);
  ImGui::SetCursorPosY(row_y + 4);
  if (chip_button(palette, "Lock", ChipStyle::Theme)) page.commands.emplace_back(command::LockPasswords{});
  ImGui::SetCursorPosY(row_y + 36);
  if (ui.password_form_open) {
    ImGui::Dummy(ImVec2(0, 10));
    add_form(page, palette, page.width);
  }
  ImGui::Dummy(ImVec2(0, 8));
  // A reference into the optional is enough: the rows only queue commands, so the list does not
  // change during the loop.
  const std::vector<PasswordListItem>& items = *ui.passwords_unlocked;
  translated_label({count_line("{} saved password{}", items.size()), 12.0f, kMutedText});
  ImGui::Dummy(ImVec2(0, 10));
  // Lowercased once here, so the matcher receives the same prepared text for each row.
  const std::string search = base::unicode_lowercase(ui.password_search);
  // Puts a gap before each drawn row except the first, and afterwards tells whether the empty card
  // is due, which also appears when the search matches nothing.
  bool any = false;
  for (const PasswordListItem& item : items) {
    if (!password_row_matches(item.origin, item.username, search)) continue;
    if (any) ImGui::Dummy(ImVec2(0, 8));
    any = true;
    password_row(page, palette, item, page.width);
  }
  if (!any) empty_card(palette, page.width, "No passwords here", "Sign in to a site and choose Save, or add one here.");
}

}  // namespace kelvarin::ui
