#pragma once
// The symbol faces built into the executable behind the interface face:
// Noto Sans has no arrows, minus sign or geometric squares.

#include <span>

namespace kelvarin::ui::detail {

// 0: Noto Sans Math, 1: Noto Sans Symbols 2; empty for any other row.
std::span<const unsigned char> embedded_symbol_face(int row);

}  // namespace kelvarin::ui::detail
