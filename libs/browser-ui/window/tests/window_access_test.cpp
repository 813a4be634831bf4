// What a screen reader reads of the whole window: the band's tab strip and
// window buttons as two groups, and one page object for every page the
// page area shows, holding the controls of a page the window draws itself.
#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/window/browser_window.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

class WindowAccess : public ::testing::Test {
 protected:
  void SetUp() override { ui::set_access_recorder(&recorder); }
  void TearDown() override { ui::set_access_recorder(nullptr); }

  void frame(const WindowInput& in) {
    recorder.begin_frame();
    page.gui().bare_frame([&] { draw_browser_window(page.window_state(), page.gui().context(), in); });
  }
  const ui::AccessNode* find(ui::AccessRole role, std::string_view name) const {
    for (const ui::AccessNode& n : recorder.nodes())
      if (n.role == role && n.name == name) return &n;
    return nullptr;
  }
  // The name of the node's group, "" for the window itself.
  std::string parent_of(const ui::AccessNode* n) const {
    if (!n || n->parent < 0) return "";
    return recorder.nodes()[static_cast<std::size_t>(n->parent)].name;
  }
  std::size_t count(ui::AccessRole role) const {
    std::size_t k = 0;
    for (const ui::AccessNode& n : recorder.nodes()) k += n.role == role;
    return k;
  }

  ui::testing::PageFixture page;  // its recorder is replaced by ours in SetUp
  ui::AccessRecorder recorder;
};

WindowInput showing(std::string title, std::string address, ui::testing::PageFixture& page) {
  WindowInput in;
  in.tabs = {{1, "Reading list", "https://example.org/list", false}, {2, std::move(title), std::move(address), false}};
  in.active = 2;
  in.profile = &page.profile();
  return in;
}

TEST_F(WindowAccess, TheBandReadsAsItsTabsAndTheWindowsOwnButtons) {
  frame(showing("Example", "https://example.org/", page));
  const ui::AccessNode* band = find(ui::AccessRole::Panel, "Title bar");
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(parent_of(band), "");
  EXPECT_EQ(parent_of(find(ui::AccessRole::Panel, "Tabs")), "Title bar");
  for (const char* name : {"Minimize window", "Maximize window", "Close window"})
    EXPECT_EQ(parent_of(find(ui::AccessRole::PushButton, name)), "Title bar") << name;
  for (const char* name : {"Reading list", "Example"})
    EXPECT_EQ(parent_of(find(ui::AccessRole::PageTab, name)), "Tabs") << name;
  EXPECT_EQ(parent_of(find(ui::AccessRole::PushButton, "New tab")), "Tabs");
  EXPECT_EQ(parent_of(find(ui::AccessRole::PushButton, "Close tab")), "Tabs");
}

TEST_F(WindowAccess, EveryPageIsOnePageObjectNamedByItsTitle) {
  struct Case {
    std::string title, address;
    const char* control;  // one of the page's own controls, read inside it
  };
  for (const Case& c :
       {Case{"Example", "https://example.org/", nullptr}, Case{"New Tab", "kelvarin://home", "Search with Kelvarin"},
        Case{"History", "kelvarin://history", nullptr}}) {
    SCOPED_TRACE(c.address);
    frame(showing(c.title, c.address, page));
    EXPECT_EQ(count(ui::AccessRole::Page), 1u);
    const ui::AccessNode* area = find(ui::AccessRole::Page, c.title);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->parent, -1);
    EXPECT_GT(area->max.y - area->min.y, 300);
    std::size_t inside = 0;
    for (const ui::AccessNode& n : recorder.nodes()) inside += parent_of(&n) == c.title && &n != area;
    if (c.address.starts_with("https:")) {
      EXPECT_EQ(inside, 0u);  // the engine's page holds no controls of ours
    } else {
      EXPECT_GT(inside, 0u);
    }
    if (c.control) {
      const ui::AccessNode* entry = find(ui::AccessRole::TextEntry, c.control);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(parent_of(entry), c.title);
    }
  }
  // Back on the web page, the home page's controls have left with it.
  frame(showing("Example", "https://example.org/", page));
  EXPECT_EQ(find(ui::AccessRole::TextEntry, "Search with Kelvarin"), nullptr);
}

}  // namespace
}  // namespace kelvarin::ui
