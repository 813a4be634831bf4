// Every test of this binary runs with a data folder of its own, chosen
// before any code asks for the process's data folder.
#include <stdlib.h>

#include <string>

namespace {

const bool kDataFolderSet = [] {
  std::string folder = "/tmp/kelvarin-app-tests-XXXXXX";
  if (::mkdtemp(folder.data()) != nullptr) ::setenv("KELVARIN_DATA_DIR", folder.c_str(), 1);
  return true;
}();

}  // namespace
