// The ids we compute are the ones the real chromium gives: the fixtures are
// loaded into Debian's chromium (headless, a fresh profile, DevTools on
// loopback only) and the ids of their service workers compared.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "kelvarin/base/http_client.h"
#include "kelvarin/extensions/add_unpacked.h"
#include "kelvarin/extensions/manifest.h"
#include "kelvarin/os/process.h"
#include "kelvarin/os/socket_paths.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;
using testing::put;

std::set<std::string> loaded_ids(const fs::path& data_dir, std::size_t expected) {
  std::set<std::string> ids;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string port;
  while (std::chrono::steady_clock::now() < deadline && ids.size() < expected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (port.empty()) {
      std::string text = testing::slurp(data_dir / "DevToolsActivePort");
      port = text.substr(0, text.find('\n'));
      continue;
    }
    auto reply =
        base::http_fetch({.url = "http://127.0.0.1:" + port + "/json/list", .timeout = std::chrono::seconds(5)});
    if (!reply || reply->status != 200) continue;
    auto targets = nlohmann::json::parse(reply->body, nullptr, false);
    if (!targets.is_array()) continue;
    for (const auto& t : targets) {
      std::string url = t.value("url", "");
      if (t.value("type", "") == "service_worker" && url.starts_with("chrome-extension://"))
        ids.insert(url.substr(19, 32));
    }
  }
  return ids;
}

// Chromium's own processes (zygote, renderers, utilities) can outlive its
// browser process for a moment and go on writing into the profile: they
// are taken while Chromium runs, and the test's folder is removed only once
// none of them is left (a zombie, with no command line, writes nothing);
// any that stays is killed.
std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::slurp(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

void wait_until_gone(const std::vector<pid_t>& pids) {
  auto left = [&] {
    std::vector<pid_t> still;
    for (const pid_t p : pids)
      if (!testing::slurp("/proc/" + std::to_string(p) + "/cmdline").empty()) still.push_back(p);
    return still;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!left().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const pid_t p : left()) ::kill(p, SIGKILL);
}

TEST(ChromiumIds, MatchTheRealChromium) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "the chromium package is needed";
  kelvarin::testing::TempDir temp{"kelvarin-chromium-ids"};
  const std::string manifest =
      R"({"manifest_version":3,"name":"probe","version":"1","background":{"service_worker":"sw.js"})";
  // A key is a public key in Base64; Chromium hashes its decoded bytes.
  const std::string key =
      "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gunVTLw7onLRnrq0/IzW7"
      "yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxKLxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3qqGElvW/VDL5AaWTg0nLVkjRo"
      "9z+40RQzuVaE8AkAFmxZzow3x+VJYKdjykkJ0iT9wCS0DRTXu269V264Vf/3jvredZiKRkgwlL9xNAwxXFg0x/XFw005UWVRIkdgcKWTjpBP2d"
      "Pwl4Zv0DDwTq4z6zuBgI+Dkb4LhdlEEuapb06HHUlw1FeI7qjD0gIbw2vTlQIDAQAB";
  const std::vector<std::pair<std::string, std::string>> fixtures = {
      {"plain", manifest + "}"},
      {"with space", manifest + "}"},
      {"é accents", manifest + "}"},
      {"नमस्ते", manifest + "}"},
      {"keyed", manifest + R"(,"key":")" + key + "\"}"},
  };
  std::string load;
  std::set<std::string> ours;
  for (const auto& [name, text] : fixtures) {
    const fs::path folder = temp.path() / "fixtures" / name;
    put(folder / "manifest.json", text);
    put(folder / "sw.js", "self.loaded = true;");
    auto m = read_manifest(folder);
    ASSERT_TRUE(m.has_value());
    ours.insert(chromium_extension_id(
        folder, m->json.contains("key") ? std::optional(m->json["key"].get<std::string>()) : std::nullopt));
    if (!load.empty()) load.push_back(',');
    load.append(folder.string());
  }
  // Without "key" the id does not depend on a UTF-16 form of the path.
  EXPECT_NE(chromium_extension_id(temp.path() / "fixtures" / "é accents", std::nullopt),
            extension_id_from_bytes(std::string("\xe9\0", 2)));

  const fs::path data_dir = temp.path() / "user-data";
  std::vector<std::string> args = {
      "--headless", "--user-data-dir=" + data_dir.string(), "--no-first-run", "--no-default-browser-check",
      "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-default-apps", "--password-store=basic", "--use-mock-keychain", "--remote-debugging-address=127.0.0.1",
      "--remote-debugging-port=0", "--load-extension=" + load,
      // Its extension updater would ask the real update service.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  // In the POSIX locale Chromium cannot read the non-ASCII folder names and
  // skips those fixtures; its own temporary files go to a folder of ours
  // short enough for its sockets, as the program's own Chromium does.
  constexpr std::string_view kTmpPrefix = "kelvarin-chromium-tmp";
  const kelvarin::testing::TempDir chromium_tmp{
      kTmpPrefix, os::socket_safe_temp_folder(1 + kTmpPrefix.size() + 7 + os::kChromiumSocketRoom)};
  auto pid = os::spawn_process("/usr/bin/chromium", args,
                               {.extra_env = {"LC_ALL=C.UTF-8", "TMPDIR=" + chromium_tmp.path().string()}});
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  auto theirs = loaded_ids(data_dir, fixtures.size());
  const std::vector<pid_t> helpers = descendants_of(*pid);
  ::kill(*pid, SIGTERM);
  (void)os::wait_process(*pid);
  wait_until_gone(helpers);
  EXPECT_EQ(theirs, ours);
}

}  // namespace
}  // namespace kelvarin::extensions
