// The one executable: Chromium's helper processes first, then the browser.
#include <string>
#include <vector>

#include "lifecycle/app_main.h"
#include "kelvarin/engine/engine.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto helper = kelvarin::engine::run_engine_subprocess(arguments);
  if (helper.is_helper) return helper.exit_code;
  return kelvarin::app::app_main(arguments);
}
