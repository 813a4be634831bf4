/*
 * Shows PDF documents inside browser tabs. In each frame show_pdf_viewer finds or creates the
 * state for the document's address, takes in what the threads have delivered, and draws the
 * toolbar, the find bar and the pages. A load thread first puts the bytes or a message into a
 * shared slot; a worker thread then answers requests for pages and searches over a pair of
 * channels. Textures no longer needed are put on a list that free_listed_textures empties, and
 * drop_unshown_pdf_viewers discards the documents no tab shows any more.
 */
#include "kelvarin/ui/viewers/viewers.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/viewers/viewers_page_view.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {

namespace {

// Hands out a reference, so that set_viewer_thread_starter can replace the starter by assigning
// through it. Load threads and workers both start this way.
ViewerThreadStarter& thread_starter() {
  // UI thread only.
  static ViewerThreadStarter starter = [](const std::string& name, std::function<void()> body) {
    return pdf::start_named_thread(name, std::move(body));
  };
  return starter;
}

// The largest texture the GPU takes; pictures are rendered no larger.
std::uint32_t gpu_texture_side() {
  static std::uint32_t side = 0;  // UI thread only
  // Asked once and then remembered. Without a current GL context the 8192 below is returned but
  // not stored, so a later call with a context still gets the real limit.
  if (side == 0 && SDL_GL_GetCurrentContext()) {
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    if (value > 0) side = static_cast<std::uint32_t>(value);
  }
  return side ? side : 8192;
}

// A plain function that the load and worker threads are given as their callback.
void request_ui_repaint() { request_repaint(); }

std::string starting_failed_text(std::string_view reason) {
  return "The PDF viewer could not start: " + std::string(reason);
}

// Sizes are points, as everywhere in the window: the toolkit's own size for
// the same em is larger.
ImVec2 text_size(std::string_view text, float size) {
  ImFont* font = font_for_size(size);
  if (!font) font = ImGui::GetFont();
  return font->CalcTextSizeA(toolkit_font_size(size), FLT_MAX, 0, text.data(), text.data() + text.size());
}

// A label drawn as it stands (no translation), taking its place in the layout.
void plain_label(std::string_view text, float size, ImU32 color) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 extent = text_size(text, size);
  ImFont* font = font_for_size(size);
  if (!font) font = ImGui::GetFont();
  ImGui::GetWindowDrawList()->AddText(font, toolkit_font_size(size), at, color, text.data(), text.data() + text.size());
  trace_text(text, text, at, ImVec2(at.x + extent.x, at.y + extent.y), size, color);
  // Drawing on the draw list does not move the cursor; the Dummy makes the text count as an item
  // for SameLine and the lines below.
  ImGui::Dummy(extent);
}

// Creates the two channels and splits their ends: the thread gets the request receiver and the
// reply sender, the state keeps the other two. `worker` is set only after the thread has started,
// so its presence means that requests have someone to go to.
void start_worker(PdfViewerState& s, pdf::PdfBytes bytes) {
  auto [req_tx, req_rx] = pdf::make_channel<pdf::PdfRequest>();
  auto [rep_tx, rep_rx] = pdf::make_channel<pdf::PdfReply>();
  pdf::WorkerOptions options{.limits = {.max_side = gpu_texture_side()}};
  // The thread takes the channel ends it owns; a shared holder lets the
  // body be copied into std::function.
  auto ends = std::make_shared<std::pair<pdf::Receiver<pdf::PdfRequest>, pdf::Sender<pdf::PdfReply>>>(
      std::move(req_rx), std::move(rep_tx));
  auto started = thread_starter()("pdf-worker", [bytes, ends, options] {
    // The ends are moved out of the holder, so this body can do its work just once, even though
    // std::function could call it again.
    pdf::pdf_view_worker(bytes, std::move(ends->first), std::move(ends->second), request_ui_repaint, options);
  });
  if (!started) {
    // Without a worker the screen would wait for pages forever.
    s.error = starting_failed_text(started.error());
    return;
  }
  s.worker = PdfWorkerEnds{std::move(req_tx), std::move(rep_rx)};
}

// The first call for an address creates the state and starts the load; later calls return the same
// state, so the load is started once per entry.
PdfViewerState& state_for(ViewerWindowState& ui_state, const std::string& address) {
  auto found = ui_state.pdf_viewers.find(address);
  if (found != ui_state.pdf_viewers.end()) return found->second;
  PdfViewerState& s = ui_state.pdf_viewers[address];
  s.address = address;
  // The thread gets copies of the address and the slot handle and no reference to the state, which
  // may be erased while the load is still running.
  auto started = thread_starter()(
      "", [address, slot = s.load_slot] { pdf::load_viewer_document(address, slot, request_ui_repaint); });
  if (!started) s.error = starting_failed_text(started.error());
  return s;
}

void poll_load_slot(PdfViewerState& s) {
  std::optional<pdf::ViewerLoadResult> taken;
  {
    std::lock_guard guard(s.load_slot->lock);
    // Swapping under the lock empties the slot, so a result is handled once, and the worker is
    // started after the lock is released.
    taken.swap(s.load_slot->result);
  }
  if (!taken) return;
  if (auto* message = std::get_if<pdf::LoadedMessage>(&*taken)) {
    s.error = message->text;
    return;
  }
  auto bytes = std::get<pdf::PdfBytes>(std::move(*taken));
  // Copied before the bytes are moved into the worker on the next line. Only documents from the
  // web keep this copy.
  if (base::is_web_address(s.address)) s.downloaded_bytes = bytes;
  start_worker(s, std::move(bytes));
}

// Stores the answer to a page request. The pending entry for the page supplies the key that the
// texture is filed with; all entries for that page are dropped, and the key stays 0 if there was
// none.
void take_page_image(PdfViewerState& s, pdf::RenderedPage image, std::vector<TextureToFree>& to_free) {
  std::int32_t key = 0;
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    if (it->first == image.page_index) {
      key = it->second;
      it = s.pending.erase(it);
    } else {
      ++it;
    }
  }
  PageTexture entry{nullptr, key};
  // The upload takes four bytes for each pixel, so a picture of 100 by 50 must bring exactly 20000
  // bytes, and one with no area is passed over.
  if (image.pixels.size() == image.width * image.height * 4 && image.width > 0 && image.height > 0) {
    std::string name = "pdf-" + std::to_string(s.address.size()) + "-" + std::to_string(image.page_index);
    entry.texture = texture_store().create(name, static_cast<std::uint32_t>(image.width),
                                           static_cast<std::uint32_t>(image.height), image.pixels, PixelFormat::Rgba);
  }
  // Kept even without a texture: the page then counts as answered and is
  // not asked for again at this scale.
  auto old = s.textures.find(image.page_index);
  // Has to come before the assignment below, which would overwrite the old texture's id and leave
  // nothing to free it by.
  if (old != s.textures.end() && old->second.texture) to_free.push_back({old->second.texture, &texture_store()});
  s.textures[image.page_index] = entry;
}

// Handles every reply that is waiting and leaves at the first try that yields none, so it does not
// hold up the frame.
void drain_replies(PdfViewerState& s, std::vector<TextureToFree>& to_free) {
  if (!s.worker) return;
  for (;;) {
    std::optional<pdf::PdfReply> reply;
    if (s.worker->replies.try_receive(reply) != pdf::TryReceive::Value) return;
    std::visit(
        [&](auto&& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, pdf::DocumentOpened>) {
            s.page_sizes = std::move(r.page_sizes);
          } else if constexpr (std::is_same_v<R, pdf::PageImage>) {
            take_page_image(s, std::move(r.image), to_free);
          } else if constexpr (std::is_same_v<R, pdf::FindResults>) {
            // Results for a text the field no longer holds are dropped, as when "cat" was searched
            // and "cats" stands there now. The return leaves the visitor, not the loop, so the
            // next reply is still read.
            if (r.query != base::trim_unicode_whitespace(s.query)) return;
            s.searching = false;
            s.hits_query = r.query;
            s.hits = std::move(r.hits);
            s.hit_index = 0;
            // With no hits this clears the target, and the view stays where it is.
            s.scroll_target = hit_at(s.hits, 0);
          } else {
            s.error = r.message;
          }
        },
        std::move(*reply));
  }
}

// What the toolbar leaves to its caller. The other chips write their wish straight into the viewer
// state.
struct ToolbarOutput {
  std::optional<float> zoom;
  bool download = false;
  bool print = false;
};

// Items laid from the right edge leftwards, `kToolbarGap` apart: each call
// places one item of `width` and returns its left edge.
constexpr float kToolbarGap = 6;
struct RightToLeft {
  float right, top, height;
  bool first = true;
  // With right at 786, a chip 70 wide goes to 716 and the next, 60 wide, to 716 - 6 - 60 = 650.
  // The first item gets no gap. Items are centred in the row: 28 high in a row of 32 starts 2
  // lower.
  float place(float width, float item_height) {
    if (!first) right -= kToolbarGap;
    first = false;
    right -= width;
    ImGui::SetCursorScreenPos(ImVec2(right, top + (height - item_height) / 2));
    return right;
  }
  void space(float width) { right -= width; }
};

// U+2212 where the chip font has it; the hyphen-minus rather than a box.
std::string_view minus_sign() {
  ImFont* font = font_for_size(12.5f);
  if (!font) font = ImGui::GetFont();
  return font && font->FindGlyphNoFallback(0x2212) ? "\u2212" : "-";
}

// The place must be known before the chip is drawn, so the width is worked out from the translated
// text plus 26.
float chip_width(std::string_view text) { return translated_text_width(text, 12.5f) + 26; }

// The calls run opposite to reading order, because each item goes to the left of the one before.
// On screen the row reads: page arrows around the page label, minus, percentage, plus, "Fit
// width", "Search", "Print" and, for web documents, "Download".
ToolbarOutput pdf_viewer_toolbar(PdfViewerState& s, const ThemeColors& palette, RightToLeft& row) {
  ToolbarOutput out;
  auto chip = [&](std::string_view text) {
    row.place(chip_width(text), 28);
    return chip_button(palette, text, ChipStyle::Theme);
  };
  auto label = [&](const std::string& text, ImU32 color) {
    row.place(text_size(text, 12.5f).x, text_size(text, 12.5f).y);
    plain_label(text, 12.5f, color);
  };
  row.space(14);
  // The address test comes first, so a local document gets no chip and no gap for it.
  if (base::is_web_address(s.address) && chip("Download")) out.download = true;
  if (chip("Print")) out.print = true;
  if (chip("Search")) {
    s.find_open = !s.find_open;
    s.focus_find = s.find_open;
  }
  if (chip("Fit width")) s.fit_width = true;
  if (chip("+")) out.zoom = zoom_in(s.zoom);
  label(std::to_string(static_cast<int>(std::lround(s.zoom * 100))) + "%", kViewerSecondaryText);
  if (chip(minus_sign())) out.zoom = zoom_out(s.zoom);
  const std::size_t pages = s.page_sizes.size();
  if (pages > 0) {
    row.space(10);
    // Here the chip comes first, so it is drawn on the last page too and a press there is ignored.
    // jump_request counts from 0, the label below from 1.
    if (chip("\u203A") && s.current_page + 1 < pages) s.jump_request = s.current_page + 1;
    label(std::to_string(s.current_page + 1) + " / " + std::to_string(pages), palette.text);
    if (chip("\u2039") && s.current_page > 0) s.jump_request = s.current_page - 1;
  }
  return out;
}

ToolbarOutput pdf_toolbar_with_title(PdfViewerState& s, const ThemeColors& palette) {
  const float height = 32;
  ImVec2 start = ImGui::GetCursorScreenPos();
  float right = start.x + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + 14, start.y + (height - text_size("A", 14).y) / 2));
  plain_label(document_name(s.address), 14, palette.text);
  RightToLeft row{right, start.y, height};
  ToolbarOutput out = pdf_viewer_toolbar(s, palette, row);
  // Title and chips were placed at absolute positions. Going back to the start and reserving the
  // whole width makes the layout see one row of 32, whatever was drawn last.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(right - start.x, height));
  return out;
}

struct FindActions {
  bool search = false;
  bool next = false;
  bool previous = false;
  bool close = false;
};

FindActions pdf_find_bar(PdfViewerState& s, const ThemeColors& palette) {
  FindActions act;
  ImGui::Dummy(ImVec2(14, 28));
  ImGui::SameLine(0, 0);
  // ImGui gives this focus to the next item submitted, so the call must stand directly before the
  // field. The flag is cleared to ask once and not hold the focus in every frame.
  if (s.focus_find) {
    ImGui::SetKeyboardFocusHere();
    s.focus_find = false;
  }
  ImGui::SetNextItemWidth(260);
  // Framed like every other text field of the window.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 6));
  ImGui::PushStyleColor(ImGuiCol_Border, palette.line);
  // The toolkit edits a buffer of its own while the field is active and
  // writes it back here; a find text has no use for more than this.
  char buffer[1024];
  // Leaves room for the terminating zero, so at most 1023 bytes of the query are carried over.
  std::size_t n = std::min(s.query.size(), sizeof buffer - 1);
  std::memcpy(buffer, s.query.data(), n);
  buffer[n] = 0;
  bool entered = ImGui::InputTextWithHint("##pdf-find", "Find in this document", buffer, sizeof buffer,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  trace_rect("find field", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 0, palette.line, 8.0f);
  s.query = buffer;
  describe_text_field("Find in this document", s.query);
  bool lost_focus_with_enter = entered || (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(SDL_SCANCODE_RETURN));
  if (lost_focus_with_enter) {
    // Enter on a new text searches for it; on the text already searched it steps to the next
    // match, or to the previous one with Shift. The comparison ignores outer whitespace, so "cat "
    // still counts as "cat".
    if (base::trim_unicode_whitespace(s.query) != s.hits_query)
      act.search = true;
    else if (ImGui::GetIO().KeyShift)
      act.previous = true;
    else
      act.next = true;
    // Enter takes the focus from the field. Asking for it again in the next frame lets repeated
    // Enter walk through the matches.
    s.focus_find = true;
  }
  ImGui::SameLine(0, 6);
  if (chip_button(palette, "Find", ChipStyle::Accent) && base::trim_unicode_whitespace(s.query) != s.hits_query) {
    act.search = true;
  }
  ImGui::SameLine(0, 6);
  if (chip_button(palette, "\u2039", ChipStyle::Theme)) act.previous = true;
  ImGui::SameLine(0, 6);
  if (chip_button(palette, "\u203A", ChipStyle::Theme)) act.next = true;
  ImGui::SameLine(0, 10);
  std::string status;
  // A running search hides the old count. Before any search the status stays empty, which keeps
  // "No matches" for searches that were really answered.
  if (s.searching) {
    status = "Searching\u2026";
  } else if (!s.hits_query.empty()) {
    std::size_t total = total_hit_rects(s.hits);
    status = total == 0 ? "No matches" : std::to_string(s.hit_index + 1) + " of " + std::to_string(total);
  }
  // Centred on the chips' 28-point row.
  const float drop = std::max(0.0f, (28 - text_size(status, 12.5f).y) / 2);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + drop);
  plain_label(status, 12.5f, kViewerSecondaryText);
  ImGui::SameLine(0, 10);
  // Takes back the shift made for the status text, so that the Close chip lines up with the
  // others.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - drop);
  if (chip_button(palette, "Close", ChipStyle::Theme)) act.close = true;
  return act;
}

void run_find_actions(PdfViewerState& s, const FindActions& act) {
  if (act.search) {
    std::string trimmed(base::trim_unicode_whitespace(s.query));
    // Searching for nothing clears the old matches here and sends the worker no request.
    if (trimmed.empty()) {
      s.hits.clear();
      s.hits_query.clear();
    } else {
      s.searching = true;
      if (s.worker) pdf::request_find(s.worker->requests, trimmed);
    }
  }
  std::size_t total = total_hit_rects(s.hits);
  if ((act.next || act.previous) && total > 0) {
    // Wraps at both ends: with 5 matches, next goes from 4 to 0 and previous from 0 to (0 + 5 - 1)
    // % 5 = 4. Adding the total first keeps the unsigned value from going below zero, and the test
    // above rules out a remainder by zero.
    s.hit_index = act.next ? (s.hit_index + 1) % total : (s.hit_index + total - 1) % total;
    s.scroll_target = hit_at(s.hits, s.hit_index);
  }
  // Comes last, so closing wins over any search or step of the same frame. Clearing the query also
  // makes drain_replies drop an answer that arrives late.
  if (act.close) {
    s.find_open = false;
    s.hits.clear();
    s.hits_query.clear();
    s.query.clear();
  }
}

// Draws an arc of 4.2 radians, about two thirds of a circle, whose start moves by 6 radians a
// second, nearly one turn. It asks for the next repaint itself, about 30 a second, so that the
// motion goes on without input.
void spinner(float radius, ImU32 color) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 centre(at.x + radius, at.y + radius);
  float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius - 2, start, start + 4.2f, 24);
  draw->PathStroke(color, 0, 3);
  ImGui::Dummy(ImVec2(radius * 2, radius * 2));
  request_repaint_after(std::chrono::milliseconds(33));
}

// A body wider than the space left starts at the left edge instead of moving out of view. It is
// called before this returns, so callers may capture by reference.
void centred(float width, const std::function<void()>& body) {
  float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
  body();
}

void pdf_loading_view() {
  centred(28, [] { spinner(14, kAccent); });
  ImGui::Dummy(ImVec2(1, 10));
  const char* text = "Opening the PDF\u2026";
  centred(text_size(text, 13).x, [&] { plain_label(text, 13, kViewerSecondaryText); });
}

// Must be called only with an error set, since the text is read without a test.
void pdf_error_view(const PdfViewerState& s, const ThemeColors& palette) {
  const char* heading = "This PDF could not be shown";
  centred(text_size(heading, 18).x, [&] { plain_label(heading, 18, palette.text); });
  centred(text_size(*s.error, 13).x, [&] { plain_label(*s.error, 13, kViewerSecondaryText); });
}

}  // namespace

ImU32 page_area_background(bool dark) { return dark ? IM_COL32(40, 40, 46, 255) : IM_COL32(226, 226, 232, 255); }

// The limits cut the last step short: 4.5 goes to 5, not 5.625, and zooming out from there gives
// 4, not 4.5.
float zoom_in(float zoom) { return std::min(zoom * 1.25f, 5.0f); }
float zoom_out(float zoom) { return std::max(zoom / 1.25f, 0.25f); }

std::string document_name(std::string_view address) {
  auto slash = address.rfind('/');
  std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
  std::string out;
  std::size_t pos = 0;
  // Counts code points, not bytes, so a name of more than 60 is cut between characters. An address
  // that ends in a slash gives an empty name.
  for (int n = 0; n < 60 && pos < name.size(); ++n) base::append_utf8(out, base::next_code_point(name, pos));
  return out;
}

std::size_t total_hit_rects(const std::vector<pdf::PageHits>& hits) {
  std::size_t total = 0;
  for (const auto& h : hits) total += h.rects.size();
  return total;
}

// Turns an index that runs over the rectangles of all pages into a page and its rectangle. With 2,
// 0 and 3 rectangles, index 3 becomes 1 after the first entry, stays 1 after the empty one, and
// picks the second rectangle of the third. An index past the end gives nothing.
std::optional<std::pair<std::size_t, pdf::PageRect>> hit_at(const std::vector<pdf::PageHits>& hits, std::size_t index) {
  for (const auto& h : hits) {
    if (index < h.rects.size()) return std::pair{h.page, h.rects[index]};
    index -= h.rects.size();
  }
  return std::nullopt;
}

// An empty starter brings back the default one. Threads already running are not affected.
void set_viewer_thread_starter(ViewerThreadStarter starter) {
  if (!starter) {
    starter = [](const std::string& name, std::function<void()> body) {
      return pdf::start_named_thread(name, std::move(body));
    };
  }
  thread_starter() = std::move(starter);
}

// ImGui draw lists refer to textures until they are rendered, so drawing code lists them and the
// freeing waits for this call. Each goes back to the store it came from, and clearing the list
// keeps a second call from freeing it again.
void free_listed_textures(ViewerWindowState& state) {
  for (const TextureToFree& t : state.textures_to_free) {
    if (t.store && t.texture) t.store->free(t.texture);
  }
  state.textures_to_free.clear();
}

// Collects the documents the tabs still show and discards every other state. Both sides compare
// the unwrapped source address, which is also the key state_for files a viewer under.
void drop_unshown_pdf_viewers(ViewerWindowState& state, std::span<const std::string> tab_addresses) {
  std::set<std::string> shown;
  for (const std::string& address : tab_addresses) {
    std::string_view rest = address;
    if (!rest.starts_with(base::kInternalScheme)) continue;
    rest.remove_prefix(base::kInternalScheme.size());
    auto source = search::unwrap_viewer_address(rest);
    if (source && source->viewer == search::kPdfViewer) shown.insert(source->source);
  }
  for (auto it = state.pdf_viewers.begin(); it != state.pdf_viewers.end();) {
    if (shown.contains(it->first)) {
      ++it;
      continue;
    }
    for (const auto& [page, t] : it->second.textures) {
      // Listed before the entry is erased, as the texture ids are lost with it.
      if (t.texture) state.textures_to_free.push_back({t.texture, &texture_store()});
    }
    it = state.pdf_viewers.erase(it);  // the request sender goes: the worker ends
  }
}

void show_pdf_viewer(ViewerWindowState& ui_state, bool dark, std::string_view address_rest,
                     std::vector<ViewerCommand>& commands) {
  auto source = search::unwrap_viewer_address(address_rest);
  if (!source || source->viewer != search::kPdfViewer) return;
  ThemeColors palette = theme_colors(dark);
  PdfViewerState& s = state_for(ui_state, source->source);
  // The load is polled before the replies, and both before drawing, so this frame already shows
  // what has arrived.
  poll_load_slot(s);
  drain_replies(s, ui_state.textures_to_free);

  ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl && ImGui::IsKeyPressed(SDL_SCANCODE_F, false)) {
    // The shortcut opens the bar or returns the focus to it; unlike the "Search" chip it does not
    // close an open one.
    s.find_open = true;
    s.focus_find = true;
  }

  ImGui::Dummy(ImVec2(1, 8));
  ToolbarOutput bar = pdf_toolbar_with_title(s, palette);
  if (bar.zoom) {
    s.zoom = *bar.zoom;
    // A zoom chosen by hand ends fitting to the width.
    s.fit_width = false;
  }
  if (bar.download) commands.push_back(DownloadUrl{s.address});
  if (bar.print) commands.push_back(PrintPage{});

  // Searches are answered by the worker, so the bar waits until there is one.
  if (s.find_open && s.worker) {
    FindActions act = pdf_find_bar(s, palette);
    // Escape becomes the same action as the Close chip, so both take the one path that clears the
    // matches.
    if (ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false)) act.close = true;
    run_find_actions(s, act);
    ImGui::Dummy(ImVec2(1, 4));
  }
  ImGui::Dummy(ImVec2(1, 6));

  ImVec2 top = ImGui::GetCursorScreenPos();
  ImVec2 window_min = ImGui::GetWindowPos();
  ImVec2 window_size = ImGui::GetWindowSize();
  // Covers the whole window width from below the bars to the bottom edge, and is painted first so
  // that the pages lie on top of it.
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(window_min.x, top.y),
                                            ImVec2(window_min.x + window_size.x, window_min.y + window_size.y),
                                            page_area_background(dark));
  // The error is tested first: a document that failed to load has no page sizes either, and would
  // otherwise show the spinner without end.
  if (s.error) {
    ImGui::Dummy(ImVec2(1, 40));
    pdf_error_view(s, palette);
  } else if (s.page_sizes.empty()) {
    ImGui::Dummy(ImVec2(1, 60));
    pdf_loading_view();
  } else {
    draw_pdf_pages(s, ui_state.textures_to_free);
  }
}

}  // namespace kelvarin::ui
