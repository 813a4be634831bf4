// Search phrases fetched from the suggestion service while the user types.
// One worker serves the latest request only: a burst of keystrokes sends
// one request, for the text as it stands 120 ms after the last key.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvarin::ui {

inline constexpr std::size_t kMaxRemotePhrases = 8;

// The phrases of one answer: a JSON array whose object elements carry a
// string "phrase"; nothing for invalid JSON or a value that is not an array.
std::optional<std::vector<std::string>> parse_remote_phrases(std::string_view body);
// "q=" value: letters, digits and *-._ kept, space as "+", the rest %XX.
std::string form_encode_query(std::string_view text);

class RemoteSuggestions {
 public:
  // `endpoint`: scheme and host of the service (the path is added here).
  // `repaint` is called from the worker after new phrases are stored.
  RemoteSuggestions(std::string endpoint, std::function<void()> repaint);
  ~RemoteSuggestions();  // stops the worker and joins it
  RemoteSuggestions(const RemoteSuggestions&) = delete;
  RemoteSuggestions& operator=(const RemoteSuggestions&) = delete;

  // UI thread: asks for phrases for the text; an older request not yet sent
  // is replaced, and an answer to one already sent is dropped.
  void request(std::string query);
  // UI thread: empties the phrases; answers still under way are dropped.
  void clear();
  std::vector<std::string> phrases() const;

 private:
  void run();

  const std::string endpoint_;
  const std::function<void()> repaint_;
  // All below under mutex_; the worker and the UI thread both touch them.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> pending_;  // the latest request, not yet taken
  std::uint64_t generation_ = 0;        // bumped by every request and clear
  std::vector<std::string> phrases_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once the fields above exist
};

}  // namespace kelvarin::ui
