#pragma once
// One print job: the selected pages rendered, placed on the paper and sent
// as one PDF of page pictures, with the state the job thread shares with
// the dialog.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "kelvarin/print/page_source.h"
#include "kelvarin/print/print_backend.h"
#include "kelvarin/print/print_settings.h"

namespace kelvarin::print {

struct JobRunning {};
struct JobFinished {};
using JobOutcome = std::variant<JobRunning, JobFinished, std::string>;

// Shared between the job thread and the UI thread; each member is its own
// shared object so either side may drop its handles first.
struct PrintJob {
  std::shared_ptr<std::atomic<std::uint32_t>> total_pages = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<std::uint32_t>> pages_done = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Written by the UI, read by the job before each page.
  std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
  struct Slot {
    std::mutex lock;
    JobOutcome value = JobRunning{};  // guarded by lock; set once by the job thread
  };
  std::shared_ptr<Slot> outcome = std::make_shared<Slot>();
};

// Where one page lands on the paper, in millimetres from the top-left.
struct Placement {
  bool turned = false;
  float x_mm = 0, y_mm = 0, width_mm = 0, height_mm = 0;
};

// The paper and its printable area for one job, in millimetres.
struct PaperArea {
  float paper_w = 210, paper_h = 297;
  float left = 0, top = 0, right = 0, bottom = 0;
  float area_w() const;
  float area_h() const;
};

PaperArea paper_area(const PrintSettings& settings, const PrinterCaps& caps);
Placement place_page(float page_w_mm, float page_h_mm, const PaperArea& area, std::uint8_t scale);
// A quarter turn clockwise.
PagePicture turn_clockwise(const PagePicture& picture);
// (R*30 + G*59 + B*11) / 100 into each colour byte.
void make_grey(PagePicture& picture);

// Renders, places and sends the pages; blocks until the printing system has
// accepted the finished job or the job failed.
std::expected<void, std::string> print_pdf(PrintBackend& backend, const PageSourceOpener& open,
                                           std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                           const std::string& title, const PrintSettings& settings,
                                           const PrintJob& job);

// The "print-job" thread's body: runs print_pdf, stores the outcome, then
// asks for a repaint.
void print_job_worker(std::shared_ptr<PrintBackend> backend, PageSourceOpener open,
                      std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string title, PrintSettings settings,
                      PrintJob job, std::function<void()> request_repaint);

// Reads the slot without changing it.
JobOutcome print_outcome(const PrintJob& job);

}  // namespace kelvarin::print
