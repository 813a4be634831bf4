// The modal dialog hosts in a context without a renderer: Escape, a
// running job, the backdrop that swallows clicks, the release of the
// preview picture, and a colour printer that stays in colour.

#include "kelvarin/ui/viewers/dialog_hosts.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <fstream>
#include <thread>

#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/testing/temp_dir.h"
#include "support/described.h"

namespace kelvarin::ui {
namespace {

using testing::DescribedFrames;

// Offers two printers and a colour A4 printer's capabilities without touching a real one.
// start_document fails on purpose, so tests that need a job put one into the dialog by hand.
class ColourPrinter final : public print::PrintBackend {
 public:
  std::vector<print::PrinterInfo> list_printers() override { return {{"Office", true}, {"Attic", false}}; }
  print::PrinterCaps printer_capabilities(const std::string&) override {
    print::PrinterCaps caps;
    caps.papers = {{"A4", 210, 297, 1, "iso_a4_210x297mm", {}}};
    caps.colour_capable = true;
    caps.default_paper_code = 1;
    return caps;
  }
  std::expected<std::unique_ptr<print::SpoolDocument>, std::string> start_document(
      const std::string&, const std::string&, const print::PrintSettings&, const print::PrinterCaps&, int) override {
    return std::unexpected("not here");
  }
  std::string printer_settings_address(const std::string&) override { return {}; }
  std::string add_printer_address() override { return {}; }
};

// The press and the release travel together, so the key is not left held down for later frames.
std::vector<InputEvent> escape() {
  const auto sym = SDL_GetKeyFromScancode(SDL_SCANCODE_ESCAPE);
  return {KeyEvent{sym, SDL_SCANCODE_ESCAPE, 0, true, false}, KeyEvent{sym, SDL_SCANCODE_ESCAPE, 0, false, false}};
}

// Opens a print dialog on a real one-page PDF written to a temporary directory. SetUp does not
// wait for the printer list or the preview, so a test that needs either must first call
// frames_until.
class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    pdf::testing::TestPdf pdf;
    pdf.pages.push_back({.content = pdf::testing::text_at(72, 720, "One page", 14)});
    std::ofstream(dir.path() / "one.pdf", std::ios::binary) << pdf::testing::make_pdf(pdf);
    dialog = open_print_dialog(std::make_shared<ColourPrinter>(), {}, dir.path() / "one.pdf", "One", std::nullopt, {});
    ASSERT_TRUE(dialog);
  }
  // One window frame: a button under the dialog, then the host.
  std::vector<ui::UiCommand> frame(std::vector<InputEvent> events = {}) {
    std::vector<ui::UiCommand> commands;
    ui.bare(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1000, 700));
          ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
          // Sits at the top left, where the backdrop test clicks at (30, 20). The counter shows
          // whether a click got through to it.
          if (ImGui::Button("Below", ImVec2(60, 40))) ++below_clicks;
          ImGui::End();
          running = print_dialog_host(dialog, remembered, false, freed, commands).job_running;
        },
        std::move(events));
    return commands;
  }
  bool frames_until(const std::function<bool()>& done) {
    // Sleeping gives the background work real time between frames, at least 2.5 seconds over the
    // 500 rounds. Running out returns false, so a stuck dialog fails the caller's assertion
    // instead of hanging the test.
    for (int i = 0; i < 500; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Members are destroyed in reverse order: the dialog goes before the directory with its PDF, and
  // both before the frame context.
  DescribedFrames ui{ImVec2(1000, 700)};
  kelvarin::testing::TempDir dir{"kelvarin-hosts"};
  std::optional<PrintDialog> dialog;
  std::optional<std::string> remembered;
  std::vector<ImTextureID> freed;
  bool running = false;
  int below_clicks = 0;
};

TEST_F(Hosts, AColourPrinterStaysInColourOnceItAnswers) {
  // Both conditions are needed: the list can be there while the capabilities are still pending,
  // and the colour setting would then be checked too early.
  ASSERT_TRUE(frames_until([&] { return dialog->printers_listed && !dialog->caps_pending; }));
  EXPECT_FALSE(save_as_pdf_chosen(*dialog));
  EXPECT_EQ(dialog->settings.colour, 1);
}

// The dialog rises above the window every frame; the list its Destination
// opens must stay above it, or the click meant for an entry closes it.
TEST_F(Hosts, AnotherPrinterIsChosenFromTheDestinationList) {
  ASSERT_TRUE(frames_until([&] { return dialog->printers_listed; }));
  ASSERT_EQ(dialog->settings.printer, "Office");
  frame(ui.click("Destination"));
  // Gives the opened list a few frames to appear before its entry is looked up and clicked.
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_TRUE(ui.node("Attic"));
  frame(ui.click("Attic"));
  frame();
  EXPECT_EQ(dialog->settings.printer, "Attic");
  frame();
  EXPECT_FALSE(ui.node("Attic"));  // the list closed with the choice
}

// The status line and the progress bar take room from the body, not from
// the button row: its buttons stay whole inside the dialog's padding.
TEST_F(Hosts, TheButtonsStayInsideTheDialogUnderAMessageAndAJob) {
  ASSERT_TRUE(frames_until([&] { return dialog->printers_listed; }));
  struct Case {
    bool job;
    const char* button;
  };
  for (Case c : {Case{false, "Print"}, Case{true, "Cancel printing"}}) {
    dialog->message = "The printer did not accept the document.";
    if (c.job) dialog->job = print::PrintJob{};
    frame();
    frame();
    const auto* face = ui.node("print-dialog");
    const auto* button = ui.node(c.button);
    ASSERT_TRUE(face && button) << c.button;
    // 22 is the dialog's padding and the half pixel allows for rounding: a dialog ending at y 500
    // lets the button end at 478.5 at most.
    EXPECT_LE(button->max.y, face->max.y - 22 + 0.5f) << c.button;
  }
}

TEST_F(Hosts, EscapeClosesUnlessAJobRunsAndThePictureIsGivenUp) {
  ASSERT_TRUE(frames_until([&] { return dialog->preview.texture != nullptr; }));
  // Saved now because the dialog is gone by the time the freed list is compared with it.
  const ImTextureID picture = dialog->preview.texture;
  dialog->job = print::PrintJob{};  // still running
  frame(escape());
  frame();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(running);
  {
    // The outcome is written under its lock, as a print thread would have to. The inner scope
    // releases the lock before the next frame, in which the host reads the result.
    std::lock_guard hold(dialog->job->outcome->lock);
    dialog->job->outcome->value = print::JobFinished{};
  }
  frame();
  EXPECT_FALSE(running);
  EXPECT_EQ(dialog->message, "Sent to the printer.");
  EXPECT_TRUE(dialog->message_ok);
  // The same key that was ignored during the job now closes the dialog, and the preview's texture
  // must appear in the freed list exactly once.
  frame(escape());
  EXPECT_FALSE(dialog);
  EXPECT_EQ(freed, std::vector<ImTextureID>{picture});
}

TEST_F(Hosts, TheBackdropTakesClicksMeantForTheWindowBelow) {
  frame();
  frame(testing::click_at(ImVec2(30, 20)));
  frame();
  EXPECT_EQ(below_clicks, 0);
  EXPECT_TRUE(dialog);  // and a click outside does not close it
  // The second half repeats the click without a dialog. It shows that the position does hit the
  // button, so the zero above is the backdrop's doing.
  dialog.reset();
  frame();
  frame(testing::click_at(ImVec2(30, 20)));
  frame();
  EXPECT_EQ(below_clicks, 1);
}

TEST_F(Hosts, APreviewThatCannotStartSaysSo) {
  // Only the thread named "pdf-worker" is refused; others start as usual. The dialog must
  // therefore still open, with the failure reported in its preview.
  ThreadStarter refuse_preview = [](const char* name, std::function<void()> body) {
    return std::string_view(name) != "pdf-worker" && start_named_thread(name, std::move(body));
  };
  auto d = open_print_dialog(std::make_shared<ColourPrinter>(), {}, dir.path() / "one.pdf", "One", std::nullopt, {},
                             refuse_preview);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->preview.error);
  EXPECT_NE(d->preview.error->find("could not start"), std::string::npos);
}

TEST(ShortcutEditorHost, EscapeClosesAndKeepsTheTypedText) {
  DescribedFrames ui{ImVec2(1000, 700)};
  ShortcutEditorHost editor{true, "Wiki", "https://wikipedia.org"};
  int drawn = 0;
  // Stands in for the editor's body and counts its calls. The count of 2 at the end shows that the
  // body is still drawn in the frame where Escape closes the editor.
  ShortcutEditorBody body = [&](float width, const ThemeColors&, ShortcutEditorHost&, bool&) {
    EXPECT_EQ(width, 380);
    ++drawn;
  };
  ui.bare([&] { shortcut_editor_host(editor, theme_colors(false), body); });
  EXPECT_TRUE(editor.open);
  ui.bare([&] { shortcut_editor_host(editor, theme_colors(false), body); }, escape());
  EXPECT_FALSE(editor.open);
  EXPECT_EQ(editor.name_input, "Wiki");
  EXPECT_EQ(editor.address_input, "https://wikipedia.org");
  EXPECT_EQ(drawn, 2);
}

}  // namespace
}  // namespace kelvarin::ui
