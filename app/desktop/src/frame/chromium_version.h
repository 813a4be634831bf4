// The Chromium the browser is tested with, and the sentence it says at start
// when the Chromium it runs on is older: with an older one, clicks and keys
// can be taken by the DevTools protocol and never reach the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::app {

struct BrowserApp;

// The version scripts/packages.txt asks for ("156.0.8078.149").
std::string_view tested_chromium_version();

// For the product the engine reported ("Chrome/150.0.7871.100"): the
// sentence naming the Chromium we need when the product's version is older
// than `tested`, else nothing (also for a product without a version).
std::optional<std::string> older_chromium_sentence(std::string_view product,
                                                   std::string_view tested = tested_chromium_version());

// Right after the engine started: says the sentence on stderr and in the
// status line when the engine's Chromium is older.
void say_when_chromium_is_older(BrowserApp& app);

}  // namespace kelvarin::app
