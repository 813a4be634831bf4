/*
 * Loads a list in one go through a binary stream, so its line endings reach the caller unchanged.
 */
#include "support/real_lists.h"

#include <fstream>
#include <sstream>

namespace kelvarin::filters::testing {

std::string read_list(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kelvarin::filters::testing
