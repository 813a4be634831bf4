// The handler objects the browser gives the engine: each is one block, the
// CEF table with every slot filled, its payload, a pointer to itself and a
// reference count that starts at 1. Every function returns a new object
// whose one reference belongs to the caller (hand it to CEF with release()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/engine/cef_binding.h"
#include "kelvarin/engine/records.h"

namespace kelvarin::engine {

// Payload of the application object of the browser and helper processes.
struct EngineAppData {
  std::vector<std::string> extension_folders;
  std::shared_ptr<EngineShared> shared;  // absent in helper processes
  uint16_t devtools_port = 0;            // 0: no DevTools endpoint
};

CefPtr<cef_app_t> new_engine_app(EngineAppData data);
CefPtr<cef_browser_process_handler_t> new_engine_process_handler(const EngineAppData& data);

// A page tab's client and its eight handlers.
CefPtr<cef_client_t> new_page_client(std::shared_ptr<EngineShared> shared, std::shared_ptr<PageView> view);
// DevTools views and the extension popup: render, life-span (storing the
// new browser in `created`), load and display handlers of their own.
CefPtr<cef_client_t> new_devtools_client(std::shared_ptr<EngineShared> shared, std::shared_ptr<PageView> view,
                                         std::shared_ptr<CreatedCell> created);
CefPtr<cef_client_t> new_popup_client(std::shared_ptr<EngineShared> shared, std::shared_ptr<PageView> view,
                                      std::shared_ptr<CreatedCell> created);

CefPtr<cef_download_image_callback_t> new_favicon_image_callback(std::shared_ptr<EngineShared> shared, uint64_t tab);
CefPtr<cef_cookie_visitor_t> new_download_cookie_visitor(std::shared_ptr<EngineShared> shared, uint64_t key);
CefPtr<cef_pdf_print_callback_t> new_pdf_print_callback(std::string path, std::shared_ptr<EngineShared> shared);

// Handler objects alive in the process (any thread).
int64_t live_handler_objects();

// The repaint delay asked for by on_schedule_message_pump_work: the given
// milliseconds clamped to 0..1000.
std::chrono::nanoseconds pump_work_delay(int64_t delay_ms);

}  // namespace kelvarin::engine
