#pragma once

// Carries one download from wherever it stands to its end: probe, plan,
// connections, progress sampling, and the finished file.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/downloads/records.h"

namespace kelvarin::downloads {

enum class TransferOutcome : std::uint8_t { Finished = 0, Paused = 1, Cancelled = 2 };

inline constexpr std::string_view kBuiltInUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/154.0.0.0 "
    "Safari/537.36 KelvarinBrowser/1.0.0";

struct PlannedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive; kUnknownEnd when the size is not known
  friend bool operator==(const PlannedRange&, const PlannedRange&) = default;
};

// The byte ranges of a new job. `connections` is the request's count (absent:
// chosen by size). A file known to be empty needs no range at all.
std::vector<PlannedRange> plan_segments(std::optional<std::uint64_t> total, bool resumable,
                                        std::optional<std::uint64_t> connections);

// Runs on the job's thread. Sets the job `Downloading`, keeps its progress
// current and returns how it ended, or the error text for the user.
// `checkpoint` is called (without locks held) once the plan exists and then
// now and then while bytes arrive, so the caller can save the list.
std::expected<TransferOutcome, std::string> transfer_job(const std::shared_ptr<DownloadJob>& job,
                                                         const TransferTuning& tuning = {},
                                                         const std::function<void()>& checkpoint = {});

}  // namespace kelvarin::downloads
