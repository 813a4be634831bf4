// The engine's own per-frame costs at 3840x2160: the paint's copy of a
// picture into its view (turned to RGBA on the way) and read_back_frame,
// which lends those pixels to the window and takes them back (with and
// without the pop-up overlay; and the copy read_back_frame hands out),
// beside a bare copy of the same bytes; and the event queue with two
// producers and the frame's drain. Google Benchmark; run by hand:
// ./bench-engine-core --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "handler_bodies.h"
#include "kelvarin/engine/engine.h"

namespace {

using namespace kelvarin::engine;

constexpr uint32_t kWidth = 3840, kHeight = 2160;

struct Scene {
  Engine engine;
  std::shared_ptr<PageView> view;
  explicit Scene(bool popup) {
    engine.shared = std::make_shared<EngineShared>();
    engine.shared->log = start_diagnostics(std::nullopt);
    view = std::make_shared<PageView>(1);
    view->frame.width = kWidth;
    view->frame.height = kHeight;
    view->frame.pixels.assign(size_t(kWidth) * kHeight * 4, 0x5a);
    if (popup) {
      view->popup.visible = true;
      view->popup.width = 400;
      view->popup.height = 600;
      view->popup.rect_x = 100;
      view->popup.rect_y = 100;
      view->popup.pixels.assign(400u * 600 * 4, 0x33);
    }
    BrowserEntry entry;
    entry.view = view;
    entry.applied_width = int32_t(kWidth);
    entry.applied_height = int32_t(kHeight);
    entry.applied_scale = 1.0f;
    engine.browsers[1] = std::move(entry);
  }
  void mark() {
    std::lock_guard lock(engine.shared->frames_mutex);
    engine.shared->fresh_frames.insert(1);
  }
};

// What the window does each frame: the newest frame lent, its texture
// would be written from it, and it is given back.
void BM_ReadBackFrame(benchmark::State& state) {
  Scene scene(state.range(0) != 0);
  ReadBackFrame out;
  for (auto _ : state) {
    scene.mark();
    benchmark::DoNotOptimize(read_back_frame_into(scene.engine, 1, kWidth, kHeight, 1.0f, out));
    benchmark::DoNotOptimize(out.pixels.data());
    give_back_frame(scene.engine, 1, out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_ReadBackFrame)->Arg(0)->Arg(1)->ArgName("popup")->Unit(benchmark::kMicrosecond);

// A frame of the caller's own every time, as read_back_frame hands it out.
void BM_ReadBackFrameCopy(benchmark::State& state) {
  Scene scene(false);
  for (auto _ : state) {
    scene.mark();
    benchmark::DoNotOptimize(read_back_frame(scene.engine, 1, kWidth, kHeight, 1.0f));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_ReadBackFrameCopy)->Unit(benchmark::kMillisecond);

// The paint callback's copy of Chromium's BGRA picture into the view, the
// one pass the frame gets in the engine now.
void BM_PaintCopy(benchmark::State& state) {
  Scene scene(false);
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4, 0x5a);
  const bodies::ViewData data{scene.engine.shared, scene.view};
  for (auto _ : state) {
    bodies::copy_paint_frame(data, PET_VIEW, nullptr, picture.data(), int(kWidth), int(kHeight));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
}
BENCHMARK(BM_PaintCopy)->Unit(benchmark::kMillisecond);

// The peer: the same bytes copied without turning them.
void BM_PlainCopy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 0x5a), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

// Two producers (a UI-thread and an IO-thread callback) push while the
// frame drains; the figure is the time per pushed event.
void BM_EventQueueTwoProducers(benchmark::State& state) {
  Engine engine;
  engine.shared = std::make_shared<EngineShared>();
  constexpr int kPerProducer = 20000;
  for (auto _ : state) {
    std::atomic<int> done{0};
    auto produce = [&](uint64_t tab) {
      for (int i = 0; i < kPerProducer; ++i)
        push_engine_event(*engine.shared,
                          i % 4 == 0 ? EngineEvent(TitleChanged{tab, "title"})
                                     : EngineEvent(RequestBlocked{tab, "https://ads.test/x", "ad filter list"}));
      done.fetch_add(1);
    };
    std::thread a(produce, 1), b(produce, 2);
    size_t drained = 0;
    while (done.load() < 2) drained += drain_engine_events(engine).size();
    a.join();
    b.join();
    drained += drain_engine_events(engine).size();
    benchmark::DoNotOptimize(drained);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kPerProducer);
}
BENCHMARK(BM_EventQueueTwoProducers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
