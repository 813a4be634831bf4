#pragma once
// The print dialog's settings column, its status lines and its buttons,
// drawn each frame on the UI thread straight onto the PrintDialog record.

#include <optional>
#include <string>
#include <vector>

#include "kelvarin/ui/viewers/print_dialog.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// The form column's width for the dialog width.
float print_form_width(float dialog_width, bool wide_layout);

void print_dialog_form(float column_width, const ThemeColors& palette, PrintDialog& dialog,
                       std::vector<PrintDialogAction>& actions);
// The status message and, while a job runs, its progress.
void print_dialog_status(PrintDialog& dialog);
// "Cancel printing" while a job runs, else the primary button and "Close".
void print_dialog_buttons(const ThemeColors& palette, PrintDialog& dialog,
                          std::optional<std::string>& remembered_printer, std::vector<PrintDialogAction>& actions);

}  // namespace kelvarin::ui
