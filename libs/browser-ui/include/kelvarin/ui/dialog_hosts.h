#pragma once
// The print dialog's host: it floats above a darkened window, is fed its
// worker results every frame and closes when asked. (The home page's
// shortcut editor has its host beside the editor.) UI thread only.

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/print_dialog.h"
#include "kelvarin/ui/ui_command.h"
#include "kelvarin/ui/widgets.h"

namespace kelvarin::ui {

struct DialogSize {
  float width = 0, height = 0;
  bool wide = false;
};
// The print dialog's size in a window of that size.
DialogSize print_dialog_size(float window_width, float window_height);

struct PrintHostOutput {
  bool job_running = false;  // the caller asks for a frame in 200 ms
};
// The print dialog for this frame: results taken in, drawn, closed when asked.
PrintHostOutput print_dialog_host(std::optional<PrintDialog>& dialog, std::optional<std::string>& remembered_printer,
                                  bool dark, std::vector<ImTextureID>& to_free, std::vector<app::UiCommand>& commands);

// The dialog's contents at the given size.
void print_dialog_window(DialogSize size, const ThemeColors& palette, bool dark, PrintDialog& dialog,
                         std::optional<std::string>& remembered_printer, std::vector<app::UiCommand>& commands);

// Starts the dialog's preview worker over its bytes; until it answers, the
// preview reads "Preparing the preview…".
void start_print_preview(PrintDialog& dialog);

}  // namespace kelvarin::ui
