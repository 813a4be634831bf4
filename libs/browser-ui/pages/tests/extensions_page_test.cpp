// The extensions page: one scan per window, rows and their commands, the
// folder field and the detail texts.
#include "kelvarin/ui/pages/extensions_page.h"

#include <gtest/gtest.h>

#include "kelvarin/ui/pages/internal_page.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

namespace ea = ui::extension_action;

// Covers the extensions page, from the texts and colours made for a single extension to the
// commands that clicks on the page push. The page tests fill the lists in page.ui() by hand, as
// the application would, and then look for controls by name. The first frame of a fixture pushes a
// scan command of its own, so tests that count commands draw one frame before they start. A click
// only sends a request: the lists change when the test changes them.
TEST(ExtensionTexts, DetailWarningsAndImportAll) {
  ui::FoundExtension f;
  f.browser_label = "Chrome";
  f.version = "1.2";
  f.big_rule_sets = true;
  EXPECT_EQ(found_extension_detail(f), "Chrome \xC2\xB7 version 1.2 \xC2\xB7 large block lists, slow to start");
  // The same entry without the flag loses the third part together with its separator.
  f.big_rule_sets = false;
  EXPECT_EQ(found_extension_detail(f), "Chrome \xC2\xB7 version 1.2");
  // The colour follows the sentence: access to every website is amber, while access to some
  // websites or to tabs stays muted.
  EXPECT_EQ(permission_warning_colour("Can read and change data on every website"), kAmber);
  EXPECT_EQ(permission_warning_colour("Can read and change data on some websites"), kMutedText);
  EXPECT_EQ(permission_warning_colour("Can see your open tabs"), kMutedText);
  // "Import all" needs at least one entry that can be imported and is not installed yet. The first
  // of these two is already installed and the second cannot be imported, so the button is hidden
  // until open joins the list.
  ui::FoundExtension installed = f, v2 = f;
  installed.importable = true;
  installed.installed = true;
  v2.importable = false;
  EXPECT_FALSE(import_all_shown({installed, v2}));
  ui::FoundExtension open = f;
  open.importable = true;
  EXPECT_TRUE(import_all_shown({installed, open}));
}

class ExtensionsPage : public ::testing::Test {
 protected:
  testing::PageFixture page;
  static void body(ui::PageContext& p) { ui::draw_extensions_page(p); }
};

TEST_F(ExtensionsPage, ScansOncePerWindowAndRowsPushTheirActions) {
  const auto first = page.frame(body);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ea::ScanOtherBrowsers>(std::get<ui::command::Extension>(first[0]).action));
  // The second frame keeps the same UI state and must not ask for another scan.
  EXPECT_TRUE(page.frame(body).empty());
  ui::InstalledExtension ext;
  ext.id = "abcdefghijklmnopabcdefghijklmnop";
  ext.name = "Reader";
  ext.enabled = true;
  page.ui().installed_extensions = {ext};
  ui::FoundExtension found;
  found.id = "ponmlkjihgfedcbaponmlkjihgfedcba";
  found.name = "Old one";
  found.importable = false;
  page.ui().found_extensions_view = {found};
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Reader", 0, out));  // the switch is named by the extension
  ASSERT_EQ(out.size(), 1u);
  const auto& set = std::get<ea::SetExtensionEnabled>(std::get<ui::command::Extension>(out[0]).action);
  EXPECT_EQ(set.id, ext.id);
  // The row is drawn as on, so a click asks for the opposite value.
  EXPECT_FALSE(set.enabled);
  EXPECT_TRUE(page.ui().installed_extensions[0].enabled);  // the list is the application's
  // The only found entry is not importable, so it gets no button of its own and gives "Import all"
  // nothing to do.
  EXPECT_FALSE(page.control("Import"));
  EXPECT_FALSE(page.control("Import all"));
}

TEST_F(ExtensionsPage, LoadSendsTheTrimmedFolderAndBlanksSendNothing) {
  // Uses up the scan command of the first frame, so that out holds only what the "Load" clicks
  // push.
  page.frame(body);
  page.ui().extension_folder_text = "   ";
  std::vector<ui::UiCommand> out;
  // The click does reach the button; it is the blank folder text that keeps a command from being
  // sent.
  ASSERT_TRUE(page.click(body, "Load", 0, out));
  EXPECT_TRUE(out.empty());
  page.ui().extension_folder_text = "  /home/ada/my-extension  ";
  ASSERT_TRUE(page.click(body, "Load", 0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ea::LoadUnpackedExtension>(std::get<ui::command::Extension>(out[0]).action).folder,
            "/home/ada/my-extension");
  // Once the folder is sent the field is emptied, so another click on "Load" would find it blank.
  EXPECT_TRUE(page.ui().extension_folder_text.empty());
}

TEST_F(ExtensionsPage, ARowTheEngineDoesNotRunHasNoSwitchAndSaysWhy) {
  page.frame(body);
  ui::InstalledExtension ext;
  ext.id = "abcdefghijklmnopabcdefghijklmnop";
  ext.name = "Reader";
  // Left on, so that the missing switch below can only come from not_running.
  ext.enabled = true;
  ext.not_running = "Chromium did not load it: Could not load javascript 'c.js' for script.";
  page.ui().installed_extensions = {ext};
  page.ui().extension_message = "Extension loaded.";
  page.frame(body);
  EXPECT_FALSE(page.control("Reader"));  // not shown as on, nor as a switch at all
  EXPECT_TRUE(page.control("Remove"));
  // Both sentences reach a screen reader.
  ASSERT_TRUE(page.control(*ext.not_running));
  // The reason has to be exposed as plain text, not as something to press.
  EXPECT_EQ(page.control(*ext.not_running)->role, AccessRole::Label);
  EXPECT_TRUE(page.control("Extension loaded."));
}

}  // namespace
}  // namespace kelvarin::ui
