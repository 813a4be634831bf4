#pragma once

// A fresh folder under the temporary folder (or another) for one test,
// removed with everything in it.

#include <filesystem>
#include <string_view>

namespace kelvarin::testing {

class TempDir {
 public:
  // `prefix` names the folder ("kelvarin-core" gives /tmp/kelvarin-core-XXXXXX).
  explicit TempDir(std::string_view prefix = "kelvarin-test");
  // The same under `parent` (a folder short enough for a program's sockets).
  TempDir(std::string_view prefix, const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvarin::testing
