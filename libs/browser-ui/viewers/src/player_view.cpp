// The player view: starts a playback the first time its address is shown,
// puts the newest due picture on screen, the status while there is none,
// the seek bar, the control row and the keys; and the upkeep of views no
// one shows: paused after two frames, released when no tab has them.

#include "kelvarin/ui/viewers/player_view.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <thread>

#include <SDL.h>
#include <imgui_internal.h>

#include "kelvarin/base/url.h"
#include "kelvarin/media/video_fetch.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/viewers/player_controls.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// Keeps one view per video address in PlayerViews, with its playback, texture and volume, from
// frame to frame. Each call of player_view finds or starts the playback, uploads a due picture,
// draws it with the bar below, and turns clicks, drags and keys into calls on the playback. It
// also stamps the frame number by which pause_hidden_players finds views no longer drawn. A
// released playback is told to stop and waits in the stopping list until its threads have ended,
// so the UI thread does not stall on a join.
constexpr float kBarHeight = 64;
constexpr ImU32 kBarFill = IM_COL32(18, 18, 22, 255);
constexpr ImU32 kTrack = IM_COL32(70, 70, 70, 255);
constexpr ImU32 kPlayed = IM_COL32(98, 40, 214, 255);

// Gives nothing for an address that is not a viewer's or belongs to another viewer, which callers
// take as no video to show.
std::optional<std::string> inner_address(std::string_view rest) {
  auto viewer = search::unwrap_viewer_address(rest);
  if (!viewer || viewer->viewer != search::kMediaPlayer) return std::nullopt;
  return viewer->source;
}

float seconds(media::MediaTime t) { return static_cast<float>(t.secs) + static_cast<float>(t.nanos) / 1e9f; }

// Destroys nothing itself: the texture goes to to_free and the playback to the stopping list, to
// be joined later. The view is left empty, so a second call does nothing.
void release_view(PlayerViews& players, PlayerView& view, std::vector<ImTextureID>& to_free) {
  if (view.texture) to_free.push_back(view.texture);
  view.texture = nullptr;
  if (view.playback) {
    view.playback->stop();
    players.stopping.push_back(std::move(view.playback));
  }
}

// The text painted centred on a point, as it stands (not translated).
void centred_text(ImDrawList* draw, ImVec2 at, std::string_view text, float size, ImU32 colour) {
  ImFont* font = font_for_size(size);
  const float px = toolkit_font_size(size);
  const ImVec2 sz = font ? font->CalcTextSizeA(px, FLT_MAX, 0, text.data(), text.data() + text.size()) : ImVec2(0, 0);
  draw->AddText(font, px, ImVec2(at.x - sz.x / 2, at.y - sz.y / 2), colour, text.data(), text.data() + text.size());
}

}  // namespace

// Returns an object even when the thread could not start. thread_ then stays empty, threads_ended
// reports true, and the destructor has nothing to join.
std::unique_ptr<DecoderPlayback> DecoderPlayback::start(const std::string& address, std::function<void()> repaint) {
  auto playback = std::unique_ptr<DecoderPlayback>(new DecoderPlayback());
  playback->shared_ = media::new_player_shared();
  media::VideoFetchInput input;
  input.address = address;
  input.player = playback->shared_;
  input.repaint = std::move(repaint);
  auto thread = media::start_video_thread(std::move(input));
  if (thread) playback->thread_ = std::move(*thread);
  return playback;
}

// A std::thread destroyed while joinable ends the whole program, so each path here either joins or
// detaches it.
DecoderPlayback::~DecoderPlayback() {
  stop();
  if (!thread_ || !thread_->joinable()) return;
  // A thread still stuck in a network read holds its own reference to the
  // record and ends on its own once the read returns.
  if (threads_ended())
    thread_->join();
  else
    thread_->detach();
}

bool DecoderPlayback::threads_ended() {
  // The thread holds the record's second reference until its body returns.
  return !thread_ || shared_.use_count() == 1;
}

// Blocks until the thread returns, so callers ask threads_ended first. Afterwards thread_ is empty
// and another call does nothing.
void DecoderPlayback::join() {
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

PlayerViews::~PlayerViews() {
  std::vector<PlaybackSource*> all;
  for (auto& [address, view] : views)
    if (view.playback) all.push_back(view.playback.get());
  for (auto& playback : stopping) all.push_back(playback.get());
  // Every thread is told to stop first, so they end side by side; the
  // window's close waits for them a little, never for a stalled read.
  for (PlaybackSource* p : all) p->stop();
  // One deadline serves all playbacks together, so several stalled ones still cost two seconds,
  // not two each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline &&
         !std::all_of(all.begin(), all.end(), [](PlaybackSource* p) { return p->threads_ended(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A playback that missed the deadline is not joined here, as that could block for as long as its
  // read does.
  for (PlaybackSource* p : all)
    if (p->threads_ended()) p->join();
}

// Scales by the tighter side and centres the result. A 1920 by 1080 picture in a 960 by 960 area
// has k = 0.5 and becomes 960 by 540, with 210 free above and below. Small pictures are enlarged,
// and a zero size returns before it can be divided by.
Box fit_picture(Box area, std::uint64_t width, std::uint64_t height) {
  const float aw = area.right - area.left, ah = area.bottom - area.top;
  if (width == 0 || height == 0) return {};
  const float k = std::min(aw / static_cast<float>(width), ah / static_cast<float>(height));
  const float w = static_cast<float>(width) * k, h = static_cast<float>(height) * k;
  const float cx = (area.left + area.right) / 2, cy = (area.top + area.bottom) / 2;
  return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

// Whole percent, rounded down: 437 shows 43% and 999 shows 99%. From 1000 on the text changes, so
// 100% is never shown.
std::string loading_text(std::uint32_t permille) {
  if (permille >= 1000) return "Opening the video\xE2\x80\xA6";
  return "Loading the video\xE2\x80\xA6 " + std::to_string(permille / 10) + "%";
}

// The pointer may leave the bar during a drag, hence the clamp: with left 100 and width 400, a
// pointer at 300 gives 0.5 and one at 50 gives 0.
float seek_fraction(float pointer_x, float left, float width) {
  if (width <= 0) return 0;
  return std::clamp((pointer_x - left) / width, 0.0f, 1.0f);
}

// Splits the product into whole seconds and nanoseconds: 0.25 of 90.5 s is 22.625 s, so 22 and
// 625000000. The cap keeps rounding from giving a full second of nanoseconds.
media::MediaTime fraction_of(float fraction, media::MediaTime duration) {
  const double s = static_cast<double>(std::clamp(fraction, 0.0f, 1.0f)) *
                   (static_cast<double>(duration.secs) + duration.nanos / 1e9);
  const double whole = std::floor(s);
  return {static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>(std::min((s - whole) * 1e9, 999999999.0))};
}

// Works in signed microseconds, so a step back may pass below zero before it is raised to 0: from
// 3 s it gives -2000000, hence the start. The end of the video is not checked here.
media::MediaTime step_target(media::MediaTime position, int direction) {
  const std::int64_t us = media::to_micros(position) + (direction < 0 ? -5'000'000 : 5'000'000);
  return media::from_micros(std::max<std::int64_t>(us, 0));
}

// A view last shown in frame 10 is paused from frame 13 on, as 10 + 2 < 12 is still false. Showing
// the view again does not undo the pause.
void pause_hidden_players(PlayerViews& players, std::uint64_t frame) {
  for (auto& [address, view] : players.views)
    if (view.playback && view.last_shown_frame + 2 < frame && !view.playback->shared().paused.load())
      view.playback->set_paused(true);
}

void release_unshown_players(PlayerViews& players, std::span<const std::string> tab_addresses,
                             std::vector<ImTextureID>& to_free) {
  constexpr std::string_view kScheme = base::kInternalScheme;
  for (auto it = players.views.begin(); it != players.views.end();) {
    const bool shown = std::any_of(tab_addresses.begin(), tab_addresses.end(), [&](const std::string& a) {
      // The scheme is cut off before unwrapping, and the inner source is compared with the key.
      // Tabs with the same video share one view, which stays until the last of them is gone.
      return a.starts_with(kScheme) && inner_address(std::string_view(a).substr(kScheme.size())) == it->first;
    });
    if (shown) {
      ++it;
      continue;
    }
    release_view(players, it->second, to_free);
    it = players.views.erase(it);
  }
  // Covers playbacks released just above as well as earlier ones. Those whose threads still run
  // stay in the list for the next call.
  std::erase_if(players.stopping, [](std::unique_ptr<PlaybackSource>& p) {
    if (!p->threads_ended()) return false;
    p->join();
    return true;
  });
}

void player_view(PlayerViews& players, std::string_view address_rest, const PlaybackFactory& start,
                 std::vector<ImTextureID>& to_free) {
  const std::optional<std::string> address = inner_address(address_rest);
  if (!address) return;
  auto it = players.views.find(*address);
  if (it == players.views.end()) {
    PlayerView view;
    view.source = *address;
    view.texture_name = "video-" + std::to_string(players.next_texture++);
    // The view is stored even when no playback came of it, so a failed start is not tried again on
    // each frame; the check below then draws nothing.
    view.playback = start ? start(*address) : nullptr;
    it = players.views.emplace(*address, std::move(view)).first;
  }
  PlayerView& view = it->second;
  view.last_shown_frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
  if (!view.playback) return;
  PlaybackSource& p = *view.playback;

  if (std::optional<media::VideoFrame> frame = p.take_due_frame()) {
    const auto w = static_cast<std::uint32_t>(frame->width), h = static_cast<std::uint32_t>(frame->height);
    // A picture is uploaded only if it holds exactly four bytes per pixel: 640 by 360 needs
    // 921600. Another size skips the upload but is still recycled.
    if (frame->pixels.size() == static_cast<std::size_t>(w) * h * 4) {
      // The texture is reused while it can be updated. Otherwise a new one replaces it, and the
      // old one goes to to_free, not freed in the middle of a frame.
      if (!view.texture || !texture_store().update(view.texture, w, h, frame->pixels, PixelFormat::Rgba)) {
        if (view.texture) to_free.push_back(view.texture);
        view.texture = texture_store().create(view.texture_name, w, h, frame->pixels, PixelFormat::Rgba);
      }
    }
    p.recycle(std::move(*frame));
  }
  const media::PlayerStatus status = p.status();
  const bool ready = std::holds_alternative<media::StatusReady>(status);
  media::PlayerShared& shared = p.shared();

  const ImVec2 f0 = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 f1(f0.x + avail.x, f0.y + avail.y);
  // The picture gets what the bar leaves. In a view lower than the bar the height becomes 0, not
  // negative.
  const Box v{f0.x, f0.y, f1.x, std::max(f0.y, f1.y - kBarHeight)};
  const ImVec2 c((v.left + v.right) / 2, (v.top + v.bottom) / 2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(f0, f1, IM_COL32(0, 0, 0, 255));

  if (std::holds_alternative<media::StatusPreparing>(status)) {
    centred_text(draw, c, loading_text(shared.download_permille.load()), 14, IM_COL32(190, 190, 190, 255));
  } else if (auto* bad = std::get_if<media::StatusUnplayable>(&status)) {
    centred_text(draw, ImVec2(c.x, c.y - 14), "This video could not be played", 18, kWhite);
    centred_text(draw, ImVec2(c.x, c.y + 14), bad->text, 13, IM_COL32(170, 170, 170, 255));
  }
  // Drawn whenever a texture exists, not only when a new picture was due, so the last one stays up
  // in between.
  if (view.texture) {
    const media::FrameSize size = p.video_size();
    if (size.width && size.height) {
      const Box pic = fit_picture(v, size.width, size.height);
      draw->AddImage(view.texture, ImVec2(pic.left, pic.top), ImVec2(pic.right, pic.bottom));
    }
  }
  ImGui::SetCursorScreenPos(f0);
  // ImGui asserts on an invisible button with a zero side, so each side is at least 1.
  ImGui::InvisibleButton("##video-area", ImVec2(std::max(1.0f, v.right - v.left), std::max(1.0f, v.bottom - v.top)));
  bool toggle = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  if (describe_last_item(AccessRole::PushButton, shared.paused.load() ? "Play video" : "Pause video")) toggle = true;
  if (toggle && ready) p.set_paused(!shared.paused.load());

  // Bar.
  draw->AddRectFilled(ImVec2(f0.x, v.bottom), f1, kBarFill);
  const std::int64_t duration_us = shared.duration_us.load();
  // A duration of 0 or less counts as unknown: the bar then does not seek and no total time is
  // shown.
  const std::optional<media::MediaTime> duration =
      duration_us > 0 ? std::optional(media::from_micros(duration_us)) : std::nullopt;
  media::MediaTime position = p.position();
  if (duration && media::to_micros(position) > duration_us) position = *duration;

  ImGui::SetCursorScreenPos(ImVec2(f0.x + 16, v.bottom + 8));
  ImGui::BeginGroup();
  const float bar_w = std::max(1.0f, avail.x - 32);
  ImGui::InvisibleButton("##seek-bar", ImVec2(bar_w, 16));
  const ImVec2 s0 = ImGui::GetItemRectMin();
  const float y = s0.y + 8;
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  describe_last_item(AccessRole::PushButton, "Seek");
  float fraction = view.seek_drag ? *view.seek_drag : duration ? seconds(position) / seconds(*duration) : 0.0f;
  // std::clamp hands NaN back unchanged, so it is replaced first.
  fraction = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
  if (duration) {
    const float x = ImGui::GetIO().MousePos.x;
    // Dragging only moves the handle; one seek is sent on release, to the last dragged place or,
    // for a plain click, to the pointer. Once seek_drag is set, the handle follows even when the
    // pointer is held still.
    if (active && (ImGui::IsMouseDragging(ImGuiMouseButton_Left) || view.seek_drag)) {
      view.seek_drag = seek_fraction(x, s0.x, bar_w);
    } else if (ImGui::IsItemDeactivated()) {
      const float to = view.seek_drag.value_or(seek_fraction(x, s0.x, bar_w));
      view.seek_drag.reset();
      p.seek(fraction_of(to, *duration));
    }
  }
  // On release seek_drag has just been cleared, but fraction was taken from it before that, so the
  // handle does not jump back for a frame.
  const float shown = view.seek_drag.value_or(fraction);
  draw->AddRectFilled(ImVec2(s0.x, y - 2), ImVec2(s0.x + bar_w, y + 2), kTrack, 2);
  draw->AddRectFilled(ImVec2(s0.x, y - 2), ImVec2(s0.x + bar_w * shown, y + 2), kPlayed, 2);
  draw->AddCircleFilled(ImVec2(s0.x + bar_w * shown, y), hovered || active ? 7.0f : 5.0f, kWhite);

  // Keys, while nothing else has the keyboard.
  const ImGuiIO& io = ImGui::GetIO();
  // An active item, such as a slider being dragged, a text field or a held Ctrl keeps these keys
  // from the player.
  if (ready && !io.WantTextInput && ImGui::GetActiveID() == 0 && !io.KeyCtrl) {
    if (ImGui::IsKeyPressed(SDL_SCANCODE_SPACE, false)) {
      if (shared.ended.load() || shared.finished.load()) {
        p.seek({});
        p.set_paused(false);
      } else {
        p.set_paused(!shared.paused.load());
      }
    }
    if (ImGui::IsKeyPressed(SDL_SCANCODE_LEFT, false)) p.seek(step_target(position, -1));
    if (ImGui::IsKeyPressed(SDL_SCANCODE_RIGHT, false)) p.seek(step_target(position, +1));
    // Only the flag changes here. The control bar below sends the volume to a player with sound,
    // so the keys must be handled before it.
    if (ImGui::IsKeyPressed(SDL_SCANCODE_M, false)) view.muted = !view.muted;
  }

  // Muted and volume go in by reference, so what the bar changes stays in the view for the next
  // frame.
  PlayerBarInput bar{shared,
                     view.muted,
                     view.volume,
                     theme_colors(true),
                     duration ? std::optional<std::uint64_t>(duration->secs) : std::nullopt,
                     position.secs,
                     status};
  player_control_bar(bar);
  ImGui::EndGroup();
  // Playback keeps the window drawing.
  if (ready && !shared.ended.load()) request_repaint();
}

}  // namespace kelvarin::ui
