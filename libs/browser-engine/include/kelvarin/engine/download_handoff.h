#pragma once

// The start of a download's hand-off from a page: a pending record, then a
// visit of the address's cookies; the engine tick hands it over when the
// visit is over (a loaded Chromium may take seconds) or, should Chromium
// never answer, after kCookieVisitWait.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {

inline constexpr std::chrono::seconds kCookieVisitWait{10};

// `asked_by`: the document that asks for it (its origin, and whether it is
// the tab's page); absent, it is the one Chromium named when that document
// requested the address, and none when Chromium never did.
void begin_download_handoff(const std::shared_ptr<EngineShared>& shared, const PageView& view, std::string address,
                            std::optional<std::string> suggested_name,
                            std::optional<DocumentRequest> asked_by = std::nullopt);

}  // namespace kelvarin::engine
