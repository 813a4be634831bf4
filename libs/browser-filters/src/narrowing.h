#pragma once

// The portable narrowing of a request address, which narrow_address uses
// where the machine has no AVX2 (and for short texts): named here so that
// the tests hold the two ways to the same answers on any machine.

#include <string>
#include <string_view>

#include "kelvarin/filters/request_matching.h"

namespace kelvarin::filters::detail {

NarrowedAddress narrow_address_portable(std::u16string_view units, std::string& text, std::string& lowered);

}  // namespace kelvarin::filters::detail
