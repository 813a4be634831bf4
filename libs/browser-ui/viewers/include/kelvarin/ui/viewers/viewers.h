#pragma once
// The viewers room of the UI library: the screens of the PDF viewer, the
// print dialog with its preview, and the player. It includes the
// foundation only.
//
// The PDF viewer screen: one state per document address, kept in the
// window's state, and the per-frame step that loads the document, runs its
// worker, and draws the toolbar, the find bar and the pages.
//
// Everything here belongs to the UI thread. The loader is reached only
// through its slot, the worker only through its two channels.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>

#include "kelvarin/pdf/loader.h"
#include "kelvarin/pdf/worker.h"
#include "kelvarin/ui/foundation/textures.h"

namespace kelvarin::ui {

struct PageTexture {
  ImTextureID texture = nullptr;  // null when the picture could not be uploaded
  std::int32_t scale_key = 0;
};

struct PdfWorkerEnds {
  pdf::Sender<pdf::PdfRequest> requests;
  pdf::Receiver<pdf::PdfReply> replies;
};

struct PdfViewerState {
  std::string address{};
  std::shared_ptr<pdf::ViewerLoadSlot> load_slot = std::make_shared<pdf::ViewerLoadSlot>();
  std::optional<PdfWorkerEnds> worker{};
  std::vector<pdf::PageSize> page_sizes{};
  std::string query{};
  std::string hits_query{};
  std::vector<pdf::PageHits> hits{};
  std::size_t hit_index = 0;
  std::optional<std::string> error{};
  std::map<std::size_t, PageTexture> textures{};
  std::set<std::pair<std::size_t, std::int32_t>> pending{};
  std::size_t current_page = 0;
  std::optional<std::size_t> jump_request{};
  std::optional<std::pair<std::size_t, pdf::PageRect>> scroll_target{};
  pdf::PdfBytes downloaded_bytes{};
  float zoom = 1.0f;
  bool fit_width = true;
  bool find_open = false;
  bool focus_find = false;
  bool searching = false;
};

struct TextureToFree {
  ImTextureID texture = nullptr;
  TextureStore* store = nullptr;
};

// The viewer's part of the window's state.
struct ViewerWindowState {
  std::map<std::string, PdfViewerState> pdf_viewers{};
  std::vector<TextureToFree> textures_to_free{};
};

// What the screen asks the application to do after the frame is drawn.
struct DownloadUrl {
  std::string address{};
};
struct PrintPage {};
using ViewerCommand = std::variant<DownloadUrl, PrintPage>;

// One frame of the viewer for a tab whose address is "kelvarin://" followed
// by `address_rest`; draws into the current toolkit window.
void show_pdf_viewer(ViewerWindowState& state, bool dark, std::string_view address_rest,
                     std::vector<ViewerCommand>& commands);

// Early in each frame, before any screen draws: frees the listed textures.
void free_listed_textures(ViewerWindowState& state);

// Drops the state of every document no tab shows any more (its worker ends
// with it, its textures are freed next frame), so that opening the address
// again loads it afresh. `tab_addresses` are the tabs' whole addresses.
void drop_unshown_pdf_viewers(ViewerWindowState& state, std::span<const std::string> tab_addresses);

// The palette's text colour and the fixed colours of the screen.
inline constexpr ImU32 kViewerSecondaryText = IM_COL32(94, 111, 150, 255);
ImU32 page_area_background(bool dark);

// Toolbar arithmetic.
float zoom_in(float zoom);
float zoom_out(float zoom);
// "Mozilla/…/a.pdf" -> "a.pdf", cut to 60 characters.
std::string document_name(std::string_view address);
std::size_t total_hit_rects(const std::vector<pdf::PageHits>& hits);
// The page and rectangle of hit number `index` over all pages.
std::optional<std::pair<std::size_t, pdf::PageRect>> hit_at(const std::vector<pdf::PageHits>& hits, std::size_t index);

// Starting the loader and worker threads; tests put in one that fails.
using ViewerThreadStarter =
    std::function<std::expected<void, std::string>(const std::string& name, std::function<void()>)>;
void set_viewer_thread_starter(ViewerThreadStarter starter);

}  // namespace kelvarin::ui
