// Every test of this binary runs with a data folder of its own, chosen
// before any code asks for the process's data folder, and removed with
// everything in it when the process ends.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct TestDataFolder {
  std::string path;
  TestDataFolder() {
    std::error_code ec;
    path = (std::filesystem::temp_directory_path(ec) / "kelvarin-app-tests-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) {
      path.clear();
      return;
    }
    ::setenv("KELVARIN_DATA_DIR", path.c_str(), 1);
  }
  ~TestDataFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

const TestDataFolder kDataFolder;

}  // namespace
