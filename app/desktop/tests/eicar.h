// The antivirus test string the scan tests hand to the Shield and ClamAV.
#pragma once

#include <string>

namespace kelvarin::app::testing_support {

// In two halves so no source file holds it whole.
inline std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" + "ANTIVIRUS-TEST-FILE!$H+H*";
}

}  // namespace kelvarin::app::testing_support
