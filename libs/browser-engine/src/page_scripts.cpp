// The scripts the engine runs in pages, embedded at build time from data/.

#include <cstddef>
#include <string>

#include "kelvarin/engine/page_bridge.h"

namespace kelvarin::engine {

// Each script comes with its size, so the strings are built by length and the data needs no
// terminating zero.
extern const char kPageAgentScript[];
extern const std::size_t kPageAgentScriptSize;
extern const char kPlayerUpgradeScript[];
extern const std::size_t kPlayerUpgradeScriptSize;

std::string page_agent_script(uint64_t tab, std::string_view document) {
  std::string script(kPageAgentScript, kPageAgentScriptSize);
  const std::string nonce = page_nonce(tab) + ":" + std::string(document);
  // The marker is 9 characters long. The search goes on behind the inserted text: with a
  // 33-character nonce put in at 100, it resumes at 133 and does not scan the nonce again.
  for (size_t at = script.find("__NONCE__"); at != std::string::npos; at = script.find("__NONCE__", at + nonce.size()))
    script.replace(at, 9, nonce);
  return script;
}

std::string player_upgrade_script() { return {kPlayerUpgradeScript, kPlayerUpgradeScriptSize}; }

}  // namespace kelvarin::engine
