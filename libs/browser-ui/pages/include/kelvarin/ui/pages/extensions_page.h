// The extensions page's plain parts: a found extension's detail line, the
// colour of a permission warning, and whether "Import all" is offered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/pages/pages_state.h"

namespace kelvarin::ui {

std::string found_extension_detail(const ui::FoundExtension& found);
// Amber for access to every website, else grey.
ImU32 permission_warning_colour(std::string_view warning);
// True when a found extension can still be imported.
bool import_all_shown(const std::vector<ui::FoundExtension>& found);

}  // namespace kelvarin::ui
