// Tab nonces, one-time tokens of generated pages, and the reading of the
// page agent's "sec" report. A nonce only tells the browser's scripts from
// the page's own logging: any page can read it, so nothing a nonce-tagged
// message says is trusted beyond what the page itself could do.

#include "kelvarin/engine/page_bridge.h"

#include <sodium.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kelvarin/base/json.h"

namespace kelvarin::engine {
namespace {

constexpr size_t kTokenLimit = 64;  // live warnings and blocked pages at once

// Guards the lookup and the filling of g_nonces, since a tab's nonce may be asked for first on any
// thread.
std::mutex g_nonce_mutex;
std::map<uint64_t, std::string> g_nonces;  // guarded by g_nonce_mutex; any thread

// The key is drawn once per process: the language runs a static's initialiser a single time even
// when threads race for it. sodium_init has to come before the random bytes, so other functions
// here call this just to have libsodium ready.
const unsigned char* nonce_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    if (sodium_init() < 0) std::abort();
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  return key.data();
}

// sodium_bin2hex writes a terminating zero after the 2n digits, so it is given size() + 1 and the
// zero lands on the string's own terminator. Eight bytes give 16 characters.
std::string hex(const unsigned char* bytes, size_t n) {
  std::string out(n * 2, '0');
  sodium_bin2hex(out.data(), out.size() + 1, bytes, n);
  return out;
}

// Signed and unsigned JSON integers are read through their own 64-bit type and checked before
// narrowing: 4294967295 passes, 4294967296 and -1 give nullopt. A number written with a fraction,
// such as 3.0, is a float and is refused.
std::optional<uint32_t> as_count(const base::Json& v) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u <= UINT32_MAX ? std::optional<uint32_t>(uint32_t(u)) : std::nullopt;
  }
  const auto i = v.get<int64_t>();
  return i >= 0 && i <= int64_t(UINT32_MAX) ? std::optional<uint32_t>(uint32_t(i)) : std::nullopt;
}

base::Error invalid(std::string what) { return base::Error{"page report: " + std::move(what)}; }

// One member into the record; false for a value of the wrong kind.
bool read_member(shield::Signals& s, size_t index, const base::Json& v) {
  auto text = [&](std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto flag = [&](bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  auto count = [&](uint32_t& out) {
    auto c = as_count(v);
    if (!c) return false;
    out = *c;
    return true;
  };
  // The index is a position in kSignalMembers. A value of the wrong kind leaves its member
  // untouched and makes the caller drop the whole report.
  switch (index) {
    case 0: return text(s.host);
    case 1: return text(s.title);
    case 2: return flag(s.miner);
    case 3: return count(s.hidden_frames);
    case 4: return count(s.obfuscated);
    case 5: return flag(s.scam_text);
    case 6: return flag(s.ransom_text);
    case 7: return flag(s.has_password);
    case 8: return text(s.foreign_form);
  }
  return true;
}

// The order is shared with the switch in read_member and with reports sent as arrays: "miner"
// stands at 2, and case 2 writes s.miner. Moving a name here without its case would put values
// into the wrong member.
constexpr std::string_view kSignalMembers[] = {"host",          "title",        "miner",
                                               "hidden_frames", "obfuscated",   "scam_text",
                                               "ransom_text",   "has_password", "foreign_form"};

}  // namespace

// The first call for a tab makes the nonce and later calls return the stored one, so the injected
// script and page_tag agree. The lock is held until the string is filled; otherwise a second
// thread could find the new entry still empty.
std::string page_nonce(uint64_t tab) {
  std::lock_guard lock(g_nonce_mutex);
  auto [it, inserted] = g_nonces.try_emplace(tab);
  if (inserted) {
    unsigned char input[16];
    const uint64_t when = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    // The hash input is the tab in the first 8 bytes and the clock in the last 8; keyed with
    // nonce_key() it gives 8 bytes, so the nonce is 16 hex digits.
    std::memcpy(input, &tab, 8);
    std::memcpy(input + 8, &when, 8);
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, input, sizeof input, nonce_key());
    it->second = hex(out, sizeof out);
  }
  return it->second;
}

// The certificate warning page gets this tag with "trust" appended, so its messages carry the same
// nonce as the tab's agent script.
std::string page_tag(uint64_t tab) { return "__kelvarin_pw__" + page_nonce(tab) + ":"; }

namespace {
// The result is 16 random hex digits and so is never empty, which current_document relies on to
// tell a made token from a missing one.
std::string new_document_token() {
  (void)nonce_key();  // libsodium is ready
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}
}  // namespace

// An empty token means none was made yet, so the first question makes it. Serial and token are
// copied under one lock and therefore belong to the same document.
PageDocument current_document(PageView& view) {
  std::lock_guard lock(view.document_mutex);
  if (view.document_token.empty()) view.document_token = new_document_token();
  return {view.document_serial, view.document_token};
}

std::string document_token(PageView& view) { return current_document(view).token; }

// Token, serial and the opened_player mark change under one lock, so current_document cannot pair
// the old serial with the new token. Scripts injected afterwards carry the new token.
PageDocument start_document(PageView& view) {
  std::lock_guard lock(view.document_mutex);
  view.document_token = new_document_token();
  view.document_serial = next_document_serial();
  view.opened_player = false;
  return {view.document_serial, view.document_token};
}

uint64_t document_serial(PageView& view) {
  std::lock_guard lock(view.document_mutex);
  return view.document_serial;
}

void note_user_input(PageView& view) {
  view.last_input_ns.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool has_recent_input(const PageView& view) {
  const int64_t at = view.last_input_ns.load();
  // Zero is kept for a view that has had no input yet.
  if (at == 0) return false;
  const auto since = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(at);
  // A stamp ahead of the clock gives a negative age and does not count as recent; an age of
  // exactly kGestureLifetime has already expired.
  return since >= std::chrono::steady_clock::duration::zero() && since < kGestureLifetime;
}

PageFlags& page_flags() {
  static PageFlags flags;
  return flags;
}

// The grant stays in the shared table under 32 random hex digits until redeem_page_token takes it
// out.
std::string issue_page_token(EngineShared& shared, TrustedPageGrant grant) {
  nonce_key();  // sodium is initialised
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string token = hex(bytes, sizeof bytes);
  std::lock_guard lock(shared.tokens_mutex);
  // With 64 grants waiting, one is dropped before the new one goes in, so the table stays at the
  // limit. The dropped token is then refused like an unknown one.
  if (shared.page_tokens.size() >= kTokenLimit) shared.page_tokens.erase(shared.page_tokens.begin());
  shared.page_tokens[token] = std::move(grant);
  return token;
}

// Tab and kind must both match the grant. A token issued to tab 7 and presented by tab 8 gives
// nullopt and stays usable for tab 7. A match is erased under the same lock, so two threads cannot
// both redeem it.
std::optional<TrustedPageGrant> redeem_page_token(EngineShared& shared, uint64_t tab, std::string_view kind,
                                                  std::string_view token) {
  std::lock_guard lock(shared.tokens_mutex);
  auto it = shared.page_tokens.find(std::string(token));
  if (it == shared.page_tokens.end() || it->second.tab != tab || it->second.kind != kind) return std::nullopt;
  TrustedPageGrant grant = std::move(it->second);
  shared.page_tokens.erase(it);
  return grant;
}

// accept_certificate_error looks up a lower-case host, so a stored exception needs the host in
// lower case too. An empty digest leaves the host followed by one space.
std::string certificate_exception_key(std::string_view host, std::string_view certificate_sha256) {
  return std::string(host) + " " + std::string(certificate_sha256);
}

// Takes an array, read by position, or an object, read by name. A short array or a missing member
// leaves the defaults of Signals in place; the first value of a wrong kind refuses the whole
// report.
std::expected<shield::Signals, base::Error> parse_page_signals(std::string_view json) {
  auto parsed = base::parse_json_strict(json);
  if (!parsed) return std::unexpected(invalid(parsed.error().message));
  shield::Signals s;
  const base::Json& v = *parsed;
  if (v.is_array()) {
    // This bound also keeps kSignalMembers[i] in range for the error text below.
    if (v.size() > std::size(kSignalMembers)) return std::unexpected(invalid("too many values"));
    for (size_t i = 0; i < v.size(); ++i)
      if (!read_member(s, i, v[i]))
        return std::unexpected(invalid(std::string(kSignalMembers[i]) + " has the wrong kind"));
    return s;
  }
  if (!v.is_object()) return std::unexpected(invalid("not an object"));
  // The strict reader already refuses a member given twice.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (size_t i = 0; i < std::size(kSignalMembers); ++i) {
      // A name that matches none of the members is passed over without an error.
      if (it.key() != kSignalMembers[i]) continue;
      if (!read_member(s, i, it.value())) return std::unexpected(invalid(it.key() + " has the wrong kind"));
    }
  }
  return s;
}

}  // namespace kelvarin::engine
