// The constant scripts of reader view, sign-in fill, popup sizing and
// DevTools styling, embedded at build time from data/.

#include <cstddef>

#include "handler_bodies.h"
#include "kelvarin/engine/page_scripts.h"

namespace kelvarin::engine {

extern const char kReaderViewScript[];
extern const std::size_t kReaderViewScriptSize;
extern const char kCredentialFillScript[];
extern const std::size_t kCredentialFillScriptSize;
extern const char kPopupSizingScript[];
extern const std::size_t kPopupSizingScriptSize;
extern const char kDevToolsStylingScript[];
extern const std::size_t kDevToolsStylingScriptSize;

std::string_view reader_view_script() { return {kReaderViewScript, kReaderViewScriptSize}; }
std::string_view credential_fill_template() { return {kCredentialFillScript, kCredentialFillScriptSize}; }
std::string_view popup_sizing_source() { return {kPopupSizingScript, kPopupSizingScriptSize}; }
std::string_view devtools_styling_source() { return {kDevToolsStylingScript, kDevToolsStylingScriptSize}; }

}  // namespace kelvarin::engine
