// Unpacked extensions loaded one folder at a time over the pipe
// (Extensions.loadUnpacked), not through "--load-extension", whose value
// Chromium splits at every comma: a folder whose path holds one would not
// load, and nobody would hear of it. Each load's answer is kept, and once
// all are in Chromium is asked which extensions it runs from which folder,
// since a later folder under the same id takes an earlier one's place.
#include <filesystem>

#include "chromium_core.h"

namespace kelvarin::cef::chromium {
namespace {

std::string error_text(const Json& reply) {
  std::string text = jstr(jget(reply, "error"), "message");
  return text.empty() ? std::string("Chromium gave no answer") : text;
}

// One text per folder, as Chromium resolves it.
std::string resolved(const std::string& folder) {
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(folder, ec);
  return ec ? folder : path.string();
}

}  // namespace

void Core::load_extensions(std::size_t index, std::function<void()> done) {
  std::string folder;
  bool past_end = false;
  {
    std::lock_guard lock(extensions_mu);
    past_end = index >= extension_outcomes.size();
    if (!past_end) folder = extension_outcomes[index].folder;
  }
  if (past_end) {
    check_loaded_extensions(std::move(done));
    return;
  }
  std::weak_ptr<Core> weak = shared_from_this();
  send("Extensions.loadUnpacked", {{"path", folder}}, {}, [weak, index, done](const Json& reply) {
    auto c = weak.lock();
    if (!c) return;
    {
      std::lock_guard lock(c->extensions_mu);
      ExtensionOutcome& o = c->extension_outcomes[index];
      const std::string id = jstr(jget(reply, "result"), "id");
      o.state = id.empty() ? 0 : 1;
      o.text = id.empty() ? error_text(reply) : id;
    }
    ++c->extension_outcomes_version;
    c->load_extensions(index + 1, done);
  });
}

void Core::check_loaded_extensions(std::function<void()> done) {
  std::weak_ptr<Core> weak = shared_from_this();
  send("Extensions.getExtensions", Json::object(), {}, [weak, done](const Json& reply) {
    auto c = weak.lock();
    if (!c) return;
    const Json& list = jget(jget(reply, "result"), "extensions");
    if (list.is_array()) {
      std::map<std::string, std::string> folder_of;  // by id
      for (const Json& e : list) folder_of[jstr(e, "id")] = resolved(jstr(e, "path"));
      std::lock_guard lock(c->extensions_mu);
      for (ExtensionOutcome& o : c->extension_outcomes) {
        if (o.state != 1) continue;
        auto runs = folder_of.find(o.text);
        if (runs == folder_of.end()) {
          o.state = 0;
          o.text = "Chromium stopped running it after loading it.";
        } else if (runs->second != resolved(o.folder)) {
          o.state = 0;
          o.text = "Chromium runs another folder under its id " + o.text + ".";
        }
      }
    }
    ++c->extension_outcomes_version;
    if (done) done();
  });
}

}  // namespace kelvarin::cef::chromium
