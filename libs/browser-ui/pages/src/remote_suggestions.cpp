// The suggestion service's worker (see remote_suggestions.h).
#include "kelvarin/ui/pages/remote_suggestions.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "kelvarin/base/http_client.h"
#include "kelvarin/base/json.h"

namespace kelvarin::ui {

// Fetches search phrases on one worker thread and keeps the latest accepted answer for the page to
// read. A request replaces the pending query and wakes run, which waits for a pause, fetches with
// the mutex released and parses the body. Each request or clear raises generation_, and an answer
// is kept only if that number has not moved since. The mutex guards everything the two sides
// share.
std::optional<std::vector<std::string>> parse_remote_phrases(std::string_view body) {
  auto parsed = base::parse_json_strict(body);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const base::Json& element : *parsed) {
    if (out.size() == kMaxRemotePhrases) break;
    // An element that is no object or has no string phrase is skipped, and the rest of the answer
    // still counts.
    if (!element.is_object()) continue;
    auto phrase = element.find("phrase");
    if (phrase != element.end() && phrase->is_string()) out.push_back(phrase->get<std::string>());
  }
  return out;
}

std::string form_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Works on UTF-8 bytes, so a letter such as \xC3\xA9 becomes %C3%A9: 0xC3 >> 4 is 12, the
      // digit C, and 0xC3 & 15 is 3.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The thread starts inside the constructor, so worker_ must be declared after the members that run
// uses.
RemoteSuggestions::RemoteSuggestions(std::string endpoint, std::function<void()> repaint)
    : endpoint_(std::move(endpoint)), repaint_(std::move(repaint)), worker_([this] { run(); }) {}

// The join waits for a fetch in progress to return.
RemoteSuggestions::~RemoteSuggestions() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void RemoteSuggestions::request(std::string query) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(query);
    ++generation_;
  }
  wake_.notify_all();
}

void RemoteSuggestions::clear() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  phrases_.clear();
  ++generation_;
}

std::vector<std::string> RemoteSuggestions::phrases() const {
  std::lock_guard lock(mutex_);
  return phrases_;
}

void RemoteSuggestions::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
    if (stopping_) return;
    // Wait until the typing pauses for 120 ms; a newer request restarts it.
    std::uint64_t generation = generation_;
    while (
        wake_.wait_for(lock, std::chrono::milliseconds(120), [&] { return stopping_ || generation_ != generation; })) {
      if (stopping_) return;
      generation = generation_;
    }
    if (!pending_) continue;  // cleared meanwhile
    const std::string query = std::move(*pending_);
    pending_.reset();
    // Released for the fetch, which may take seconds; otherwise request, clear and phrases would
    // block their callers.
    lock.unlock();

    base::HttpRequest http;
    http.url = endpoint_ + "/api/autocompletes?q=" + form_encode_query(query);
    http.timeout = std::chrono::seconds(6);
    http.max_body_bytes = 10 * 1024 * 1024;
    auto answer = base::http_fetch(http);
    std::optional<std::vector<std::string>> phrases;
    if (answer && answer->status >= 200 && answer->status < 300) phrases = parse_remote_phrases(answer->body);

    lock.lock();
    // Stored only when no request or clear came after this one.
    if (phrases && generation_ == generation && !stopping_) {
      phrases_ = std::move(*phrases);
      // Released because the callback may call phrases, which takes the same mutex.
      lock.unlock();
      if (repaint_) repaint_();
      lock.lock();
    }
  }
}

}  // namespace kelvarin::ui
