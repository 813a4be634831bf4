#pragma once

// The page bridge: tagged console messages from the scripts the browser runs
// in pages and from the pages it generates, the tab nonces that tag them,
// and the one-time tokens that let only the browser's own pages ask for a
// certificate exception or a Shield bypass.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/base/error.h"
#include "kelvarin/engine/records.h"
#include "kelvarin/shield/page.h"

namespace kelvarin::engine {

// 16 lower-case hex digits, made once per tab, the same for the whole run.
std::string page_nonce(uint64_t tab);
// "__kelvarin_pw__" + nonce + ":".
std::string page_tag(uint64_t tab);

// The view's main document: the token its page agent writes its reports
// with (page_tag + token + ":" + kind + JSON) and the serial its events
// carry.
struct PageDocument {
  uint64_t serial = 0;
  std::string token;
};
// The current document (its token made when there is none yet), and a new
// one for a document that starts.
PageDocument current_document(PageView& view);
std::string document_token(PageView& view);
PageDocument start_document(PageView& view);
// The current document's serial, for events a page's doings raise.
uint64_t document_serial(PageView& view);
// The user pressed a button or a key in this page.
void note_user_input(PageView& view);
// Input within this long counts as the gesture a new tab or window needs.
inline constexpr std::chrono::seconds kGestureLifetime{5};
bool has_recent_input(const PageView& view);

// Copied from the settings by the frame update every frame; read by the
// engine's callbacks on any thread.
struct PageFlags {
  std::atomic<bool> site_blocking{true};           // shield_block_sites
  std::atomic<bool> warn_pages{true};              // shield_warn_pages
  std::atomic<bool> better_video_controls{false};  // better_video_controls
};
PageFlags& page_flags();

// 32 random hex digits, written only into the generated page.
std::string issue_page_token(EngineShared& shared, TrustedPageGrant grant);
// The grant, taken out, when the token was issued for this tab and kind.
std::optional<TrustedPageGrant> redeem_page_token(EngineShared& shared, uint64_t tab, std::string_view kind,
                                                  std::string_view token);

// The certificate exception a redeemed warning gives: this host, with this
// certificate only.
std::string certificate_exception_key(std::string_view host, std::string_view certificate_sha256);

// A "sec" report: an object (or an array in member order) whose members
// may be missing; a repeated member, a wrong type or a count that is not a
// non-negative 32-bit integer makes it invalid.
std::expected<shield::Signals, base::Error> parse_page_signals(std::string_view json);

// The page agent with the tab's nonce and the document's token in place.
std::string page_agent_script(uint64_t tab, std::string_view document);
// Marks plain videos as upgraded and gives them the browser's controls
// style; guarded so that it runs once per document.
std::string player_upgrade_script();

}  // namespace kelvarin::engine
