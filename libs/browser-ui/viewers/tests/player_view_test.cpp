// The player view over a scripted playback whose clock the test moves by
// hand: pictures, seeking by click, drag and keys, shared views, pausing
// hidden views and releasing the ones no tab shows.

#include "kelvarin/ui/viewers/player_view.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include "kelvarin/search/viewer_address.h"
#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using testing::Headless;

// A playback with a manual clock: the test queues pictures with their
// times and moves `now`; seeks and pauses are recorded, and at its end
// whether it was stopped and joined, for the test to read once it is gone.
class ScriptedPlayback final : public PlaybackSource {
 public:
  // Both pointers belong to the test and must outlive the playback, whose destructor writes
  // through them.
  ScriptedPlayback(int* alive, std::vector<std::pair<bool, bool>>* ends) : alive_(alive), ends_(ends) { ++*alive_; }
  ~ScriptedPlayback() override {
    --*alive_;
    ends_->emplace_back(stopped, joined);
  }
  media::PlayerShared& shared() override { return shared_; }
  media::PlayerStatus status() override { return status_; }
  std::optional<media::VideoFrame> take_due_frame() override {
    std::optional<media::VideoFrame> due;
    // Takes every picture that is due and returns the last, so late ones are skipped. With
    // pictures at 0 and 40'000 and the clock at 40'000, the second is returned and the queue is
    // empty. The queue must be in time order, since the loop stops at the first picture still to
    // come.
    while (!frames.empty() && media::to_micros(frames.front().pts) <= now_us) {
      due = std::move(frames.front());
      frames.erase(frames.begin());
    }
    return due;
  }
  media::FrameSize video_size() override { return size; }
  media::MediaTime position() override { return media::from_micros(now_us); }
  void set_paused(bool p) override { shared_.paused.store(p); }
  // Only records the target. The clock stays where the test put it, so a following key step is
  // counted from the old position.
  void seek(media::MediaTime t) override { seeks.push_back(media::to_micros(t)); }
  void stop() override { stopped = true; }
  // True as soon as stop was called, so a release can join in the same call without waiting for
  // real threads.
  bool threads_ended() override { return stopped; }
  void join() override { joined = true; }

  media::PlayerStatus status_{media::StatusReady{}};
  std::vector<media::VideoFrame> frames;
  media::FrameSize size{};
  std::int64_t now_us = 0;
  std::vector<std::int64_t> seeks;
  bool stopped = false, joined = false;

 private:
  media::PlayerShared shared_;
  int* alive_;
  std::vector<std::pair<bool, bool>>* ends_;
};

media::VideoFrame picture(std::uint64_t w, std::uint64_t h, std::int64_t at_us) {
  media::VideoFrame f;
  f.width = w;
  f.height = h;
  f.pts = media::from_micros(at_us);
  // Four bytes for each pixel, all of one value: the tests look at textures and times, not at
  // picture content.
  f.pixels.assign(w * h * 4, 200);
  return f;
}

TEST(PlayerRules, PictureFitLoadingTextAndSeeks) {
  // The width is the tighter limit: 1000 / 1920 scales 1080 down to 562.5, and the 137.5 left over
  // is split evenly above and below.
  Box fitted = fit_picture({0, 0, 1000, 700}, 1920, 1080);
  EXPECT_FLOAT_EQ(fitted.right - fitted.left, 1000);
  EXPECT_FLOAT_EQ(fitted.bottom - fitted.top, 562.5f);
  EXPECT_FLOAT_EQ(fitted.top, (700 - 562.5f) / 2);
  EXPECT_FLOAT_EQ(fit_picture({0, 0, 400, 400}, 100, 50).right, 400);  // small pictures grow
  // Progress is given in thousandths and cut to whole percent, so 425 reads 42%. At 1000 the
  // loading is complete and the text changes.
  EXPECT_EQ(loading_text(425), "Loading the video\xE2\x80\xA6 42%");
  EXPECT_EQ(loading_text(1000), "Opening the video\xE2\x80\xA6");
  // Arguments are the pointer's x, the bar's left edge and its width: (60 - 10) / 100 is 0.5.
  // Positions beyond either end are held at 0 or 1.
  EXPECT_FLOAT_EQ(seek_fraction(-5, 10, 100), 0);
  EXPECT_FLOAT_EQ(seek_fraction(60, 10, 100), 0.5f);
  EXPECT_FLOAT_EQ(seek_fraction(500, 10, 100), 1);
  // A step is 5 seconds. From 3.5 s a step back would be negative and stops at 0, while from 7 s
  // the steps lead to 2 s and 12 s.
  EXPECT_EQ(media::to_micros(step_target(media::from_micros(3'500'000), -1)), 0);
  EXPECT_EQ(media::to_micros(step_target(media::from_micros(7'000'000), -1)), 2'000'000);
  EXPECT_EQ(media::to_micros(step_target(media::from_micros(7'000'000), +1)), 12'000'000);
  EXPECT_EQ(media::to_micros(fraction_of(0.25f, media::from_micros(60'000'000))), 15'000'000);
}

// Draws the player view with a factory that makes scripted playbacks and notes each address it was
// asked for. The views own the playbacks; the fixture keeps only a plain pointer to the newest.
class PlayerFrames : public ::testing::Test {
 protected:
  PlayerFrames() {
    address = search::viewer_address("player", "https://video.example/clip.webm");
    // The view is given the address without its scheme, while release_unshown_players compares
    // against the full address of each tab.
    rest = address.substr(std::string_view("kelvarin://").size());
    start = [this](const std::string& a) -> std::unique_ptr<PlaybackSource> {
      started.push_back(a);
      auto p = std::make_unique<ScriptedPlayback>(&alive, &ends);
      last = p.get();
      return p;
    };
  }
  void frame(std::vector<InputEvent> events = {}) {
    gui.frame([&] { player_view(players, rest, start, freed); }, std::move(events));
  }
  // Before the views: the playbacks they still hold count down at the end.
  int alive = 0;
  std::vector<std::pair<bool, bool>> ends;  // (stopped, joined) of each playback dropped
  Headless gui{ImVec2(1000, 764)};
  PlayerViews players;
  std::string address, rest;
  PlaybackFactory start;
  std::vector<std::string> started;
  std::vector<ImTextureID> freed;
  // Not owning: it dangles once the view holding the playback is released.
  ScriptedPlayback* last = nullptr;
};

TEST_F(PlayerFrames, ShowsTheDuePictureAndSharesOneViewPerAddress) {
  frame();
  ASSERT_EQ(started, std::vector<std::string>{"https://video.example/clip.webm"});
  last->size = {64, 36};
  // The clock still stands at 0, so the next frame takes only the first picture and the second
  // waits until now_us reaches 40'000.
  last->frames.push_back(picture(64, 36, 0));
  last->frames.push_back(picture(64, 36, 40'000));
  frame();
  PlayerView& view = players.views.begin()->second;
  ASSERT_NE(view.texture, nullptr);
  // Keeping the handle lets the next check prove that a new picture of the same size updates the
  // texture and does not create another.
  const ImTextureID texture = view.texture;
  last->now_us = 40'000;
  frame();
  EXPECT_EQ(view.texture, texture);  // replaced in place
  EXPECT_TRUE(last->frames.empty());
  frame();  // a second tab with the same address: still one playback
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(gui.textures().find(texture)->name.rfind("video-", 0), 0u);
}

TEST_F(PlayerFrames, NoUsableAddressDrawsNothingAndMakesNoView) {
  // One address has a source that is not a web address, the other has no source at all. Neither
  // may reach the factory.
  rest = "player?src=ftp%3A%2F%2Fexample.org%2Fa.mp4";
  frame();
  rest = "player?";
  frame();
  EXPECT_TRUE(players.views.empty());
  EXPECT_TRUE(started.empty());
}

TEST_F(PlayerFrames, ClickSeeksDragSeeksOnceOnRelease) {
  frame();
  // The bar needs a length to turn a position into a time. Here x 500 of 1000 is about half of 60
  // s, hence 30 s, with a second's tolerance for the bar's margins.
  last->shared().duration_us.store(60'000'000);
  frame();
  // The seek bar's middle: 8 px into the bar, 8 px down its 16.
  const float y = 764 - 64 + 8 + 8;
  frame({PointerMoveEvent{500, y}, PointerButtonEvent{0, true, 500, y, 1}});
  frame({PointerButtonEvent{0, false, 500, y, 1}});
  frame();
  ASSERT_EQ(last->seeks.size(), 1u);
  EXPECT_NEAR(last->seeks[0] / 1e6, 30, 1.0);

  last->seeks.clear();
  frame({PointerMoveEvent{200, y}, PointerButtonEvent{0, true, 200, y, 1}});
  // The button stays down through these moves, so only seek_drag follows the pointer. The one seek
  // comes with the release: 0.75 of 60 s is 45 s.
  for (float x : {300.0f, 600.0f, 750.0f}) frame({PointerMoveEvent{x, y}});
  PlayerView& view = players.views.begin()->second;
  ASSERT_TRUE(view.seek_drag);
  EXPECT_NEAR(*view.seek_drag, 0.75f, 0.02f);
  EXPECT_TRUE(last->seeks.empty());  // dragging does not seek
  frame({PointerButtonEvent{0, false, 750, y, 1}});
  frame();
  ASSERT_EQ(last->seeks.size(), 1u);
  EXPECT_NEAR(last->seeks[0] / 1e6, 45, 1.0);
  EXPECT_FALSE(view.seek_drag);
}

TEST_F(PlayerFrames, AVideoWithoutALengthDoesNotSeek) {
  // The duration is never set in this test, so the same click as above has no time to aim at.
  frame();
  const float y = 764 - 64 + 16;
  frame({PointerMoveEvent{500, y}, PointerButtonEvent{0, true, 500, y, 1}});
  frame({PointerButtonEvent{0, false, 500, y, 1}});
  frame();
  EXPECT_TRUE(last->seeks.empty());
}

std::vector<InputEvent> key(SDL_Scancode sc) {
  const auto sym = SDL_GetKeyFromScancode(sc);
  return {KeyEvent{sym, sc, 0, true, false}, KeyEvent{sym, sc, 0, false, false}};
}

TEST_F(PlayerFrames, KeysPauseSeekAndMuteOnlyWhenReady) {
  frame();
  // Space is ignored while the playback is still preparing; the paused flag must stay as it was.
  last->status_ = media::StatusPreparing{};
  frame(key(SDL_SCANCODE_SPACE));
  frame();
  EXPECT_FALSE(last->shared().paused.load());
  last->status_ = media::StatusReady{};
  last->now_us = 3'500'000;
  frame(key(SDL_SCANCODE_SPACE));
  frame();
  EXPECT_TRUE(last->shared().paused.load());
  frame(key(SDL_SCANCODE_LEFT));
  frame();
  frame(key(SDL_SCANCODE_RIGHT));
  frame();
  // The clock stays at 3.5 s through both keys: left gives 0 because 3.5 - 5 is negative, and
  // right gives 3.5 + 5 = 8.5 s.
  EXPECT_EQ(last->seeks, (std::vector<std::int64_t>{0, 8'500'000}));
  frame(key(SDL_SCANCODE_M));
  frame();
  EXPECT_TRUE(players.views.begin()->second.muted);
  // After the end Space replays from the start.
  last->seeks.clear();
  // The playback is still paused from the first Space, so this also checks that a replay clears
  // the pause.
  last->shared().ended.store(true);
  frame(key(SDL_SCANCODE_SPACE));
  frame();
  EXPECT_EQ(last->seeks, std::vector<std::int64_t>{0});
  EXPECT_FALSE(last->shared().paused.load());
}

TEST_F(PlayerFrames, SpaceWhileTypingGoesToTheField) {
  frame();
  char text[32] = "";
  auto with_field = [&](std::vector<InputEvent> events, bool focus) {
    gui.frame(
        [&] {
          // Focus goes to the item submitted next, so this must come right before the text field.
          // The second, empty frame lets the focus take hold before the key arrives.
          if (focus) ImGui::SetKeyboardFocusHere();
          ImGui::InputText("##field", text, sizeof text);
          player_view(players, rest, start, freed);
        },
        std::move(events));
  };
  with_field({}, true);
  with_field({}, false);
  std::vector<InputEvent> space = key(SDL_SCANCODE_SPACE);
  // Puts the typed character between the key's press and release, the order in which a real
  // keyboard delivers them.
  space.insert(space.begin() + 1, TextInputEvent{" "});
  with_field(space, false);
  with_field({}, false);
  EXPECT_STREQ(text, " ");
  EXPECT_FALSE(last->shared().paused.load());
}

TEST_F(PlayerFrames, HiddenViewsPauseOnceAndUnshownOnesAreReleasedAndJoined) {
  frame();
  last->frames.push_back(picture(8, 8, 0));
  last->size = {8, 8};
  frame();
  // Usable only until the release below. After that the test relies on ends and alive, which the
  // destructor has filled in.
  ScriptedPlayback* playback = last;
  const std::uint64_t shown = players.views.begin()->second.last_shown_frame;
  // A view counts as hidden from the third frame after it was last shown: two frames later it
  // still plays, three frames later it is paused.
  pause_hidden_players(players, shown + 2);
  EXPECT_FALSE(playback->shared().paused.load());
  pause_hidden_players(players, shown + 3);
  EXPECT_TRUE(playback->shared().paused.load());

  // The handle must be copied here, since the release removes the view that holds it.
  const ImTextureID texture = players.views.begin()->second.texture;
  std::vector<std::string> tabs = {address};
  release_unshown_players(players, tabs, freed);
  EXPECT_EQ(players.views.size(), 1u);  // its tab still has it
  tabs = {"https://example.org/"};
  release_unshown_players(players, tabs, freed);
  EXPECT_TRUE(players.views.empty());
  EXPECT_EQ(freed, std::vector<ImTextureID>{texture});
  // Its threads had ended: stopped, joined and dropped.
  EXPECT_EQ(ends, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace kelvarin::ui
