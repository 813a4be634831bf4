#pragma once

// The start of a download's hand-off from a page: a pending record, then a
// visit of the address's cookies; the engine tick hands it over when the
// cookies are in or 600 ms have passed.

#include <memory>
#include <optional>
#include <string>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {

void begin_download_handoff(const std::shared_ptr<EngineShared>& shared, const PageView& view, std::string address,
                            std::optional<std::string> suggested_name);

}  // namespace kelvarin::engine
