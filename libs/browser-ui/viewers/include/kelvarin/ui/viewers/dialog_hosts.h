#pragma once
// The two modal dialogs that float above a darkened window: the home
// page's shortcut editor and the print dialog. The hosts draw the backdrop
// and the frame, feed the print dialog its worker results every frame and
// close the dialogs. UI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/viewers/print_dialog.h"
#include "kelvarin/ui/foundation/shortcut_editor_host.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

struct DialogSize {
  float width = 0, height = 0;
  bool wide = false;
};
// The print dialog's size in a window of that size.
DialogSize print_dialog_size(float window_width, float window_height);

// The editor's body (the home page's); sets `close` when it is done.
using ShortcutEditorBody =
    std::function<void(float width, const ThemeColors& palette, ShortcutEditorHost& editor, bool& close)>;
void shortcut_editor_host(ShortcutEditorHost& editor, const ThemeColors& palette, const ShortcutEditorBody& body);

// Any other modal question: the backdrop, then `body` in the centred
// dialog frame sized to what it draws. `id` names the dialog ("##...").
void modal_dialog(const char* id, const ThemeColors& palette, const std::function<void()>& body);

struct PrintHostOutput {
  bool job_running = false;  // the caller asks for a frame in 200 ms
};
// The print dialog for this frame: results taken in, drawn, closed when asked.
PrintHostOutput print_dialog_host(std::optional<PrintDialog>& dialog, std::optional<std::string>& remembered_printer,
                                  bool dark, std::vector<ImTextureID>& to_free, std::vector<ui::UiCommand>& commands);

// The dialog's contents at the given size.
void print_dialog_window(DialogSize size, const ThemeColors& palette, bool dark, PrintDialog& dialog,
                         std::optional<std::string>& remembered_printer, std::vector<ui::UiCommand>& commands);

// Starts the dialog's preview worker over its bytes; until it answers, the
// preview reads "Preparing the preview…".
void start_print_preview(PrintDialog& dialog);

}  // namespace kelvarin::ui
