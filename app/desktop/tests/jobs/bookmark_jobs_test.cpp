// The bookmark jobs on a real profile, in a window with its database file
// and in a private one: the page's search answered and asked again after a
// removal, imports and exports through the commands with their sentences
// and ticks, and the file side of both.
#include "jobs/bookmark_jobs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "kelvarin/base/files.h"

namespace kelvarin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

// The outer expected carries a dialog error and the inner optional a cancelled dialog; this
// chooser answers at once with the given path.
BookmarkFileChooser chooses(std::optional<fs::path> path) {
  return [path](const ui::FileDialogRequest&) { return std::expected<std::optional<fs::path>, std::string>(path); };
}

// The address is pasted in without escaping, so it must not contain quotes or backslashes.
std::string chrome_json(std::string_view url) {
  return std::string(R"({"roots":{"bookmark_bar":{"children":[{"type":"url","name":"N","url":")") + std::string(url) +
         R"("}],"type":"folder"}}})";
}

// A window on its own profile, in which jobs are started by commands and their results arrive
// while frames are drawn. The app is declared last so that it goes before the window and profile
// it uses.
struct BookmarkWindow {
  TestProfile profile;
  TestWindow window;
  std::unique_ptr<BrowserApp> app;
  explicit BookmarkWindow(bool is_private) {
    app = create_app(profile.open(is_private), StartOptions{}, window.context(), without_engine());
    // Clears whatever status creation left, so that a later one comes from a job.
    app->profile.status.reset();
  }
  fs::path folder() const { return profile.dir.path(); }
  void add(std::string_view url, std::string_view title) {
    // A failed assertion here only leaves this helper; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(core::add_bookmark(app->profile.database, url, title));
  }
  // Frames, as the window loop draws them, until `done` holds (10 s at most).
  bool frames_until(const std::function<bool()>& done) {
    const auto until = Clock::now() + 10s;
    // The condition is tested before the first frame, so one that already holds draws nothing. The
    // short sleep between frames gives a job time to finish.
    while (!done()) {
      if (Clock::now() > until) return false;
      window.frame(*app);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Runs one of the page's actions and waits for the status line it sets.
  std::string reported(ui::BookmarkAction action) {
    // Both texts are cleared before the command, or the previous job's sentence would end the wait
    // at once and be returned as this one's.
    app->profile.status.reset();
    app->ui.status_success_text.clear();
    dispatch_command(*app, command::Bookmarks{std::move(action)});
    if (!frames_until([&] { return app->profile.status.has_value(); })) return "(nothing reported)";
    return *app->profile.status;
  }
  bool ticked() const {
    // The tick belongs to one sentence: it counts only while the success text equals the current
    // status. A failure sets a status without a matching success text, so it shows no tick.
    return !app->ui.status_success_text.empty() && app->ui.status_success_text == app->profile.status;
  }
};

TEST(BookmarkJobs, ThePageIsAnsweredAndAskedAgainAfterARemoval) {
  for (bool is_private : {false, true}) {
    SCOPED_TRACE(is_private ? "private" : "with a file");
    BookmarkWindow w(is_private);
    w.add("https://otters.example/", "Otters");
    w.add("https://seals.example/", "Seals");
    dispatch_command(*w.app, command::Navigate{"kelvarin://bookmarks"});
    // 99 stands for a list that has not been answered yet, so the waits cannot mistake it for a
    // real number of rows.
    auto rows = [&] { return w.app->ui.pages.bookmark_rows ? w.app->ui.pages.bookmark_rows->size() : 99u; };
    ASSERT_TRUE(w.frames_until([&] { return rows() == 2u; }));
    const std::int64_t otters = (*w.app->ui.pages.bookmark_rows)[0].id;

    // Only the text changes and no command is sent; the frames have to notice the new search and
    // ask again. Clearing it brings back both rows.
    w.app->ui.pages.bookmark_search_text = "seal";
    ASSERT_TRUE(w.frames_until([&] { return rows() == 1u; }));
    EXPECT_EQ((*w.app->ui.pages.bookmark_rows)[0].title, "Seals");
    w.app->ui.pages.bookmark_search_text.clear();
    ASSERT_TRUE(w.frames_until([&] { return rows() == 2u; }));

    dispatch_command(*w.app, command::Bookmarks{ui::bookmark_action::DeleteBookmark{otters}});
    ASSERT_TRUE(w.frames_until([&] { return rows() == 1u; }));
    EXPECT_EQ((*w.app->ui.pages.bookmark_rows)[0].title, "Seals");
    // Asked of the database directly, to show that the bookmark was deleted and not just hidden
    // from the list.
    EXPECT_EQ(core::search_bookmarks(w.app->profile.database, "")->size(), 1u);
    // A page starred meanwhile shows up too.
    w.add("https://walrus.example/", "Walrus");
    ASSERT_TRUE(w.frames_until([&] { return rows() == 2u; }));
    // Searching, deleting and refreshing all work without putting anything in the status line.
    EXPECT_FALSE(w.app->profile.status);
  }
}

// The file holds three links. The ftp one is refused, and a.example is already stored, so its
// title becomes New instead of a second row being added. It still counts, which makes two
// imported.
TEST(BookmarkJobs, ImportsStoreCountAndTickOnlyWhatWasStored) {
  for (bool is_private : {false, true}) {
    SCOPED_TRACE(is_private ? "private" : "with a file");
    BookmarkWindow w(is_private);
    w.add("https://a.example/", "Old");
    const fs::path file = w.folder() / "marks.html";
    std::ofstream(file) << "<DL><DT><A HREF=\"https://a.example/\">New</A>\n<DT><A HREF=\"https://b.example/\">B</A>\n"
                           "<DT><A HREF=\"ftp://refused.example/\">F</A></DL>\n";
    const fs::path empty = w.folder() / "empty.html";
    std::ofstream(empty) << "<DL></DL>\n";
    const fs::path big = w.folder() / "big.html";
    { std::ofstream f(big); }
    // Resizing gives the file a length of 40 MiB without writing that much data, enough to go over
    // the import limit.
    fs::resize_file(big, 40ull * 1024 * 1024);

    w.app->bookmarks.choose = chooses(file);
    EXPECT_EQ(w.reported(ui::bookmark_action::ImportBookmarkFile{}), "Imported 2 bookmarks.");
    EXPECT_TRUE(w.ticked());
    auto rows = core::search_bookmarks(w.app->profile.database, "a.example");
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_EQ((*rows)[0].title, "New");

    struct Case {
      BookmarkFileChooser choose;
      std::string sentence;
    };
    const Case failures[] = {
        {chooses(empty), "No bookmarks were found in that file."},
        {chooses(big), "That file is too large to import."},
        {chooses(w.folder() / "missing.html"), "That file is too large to import."},  // no size to read
        {[](const ui::FileDialogRequest&) -> std::expected<std::optional<fs::path>, std::string> {
           return std::unexpected(std::string("The file dialog could not be opened."));
         },
         "The file dialog could not be opened."},
    };
    // The earlier import left a ticked sentence, so each failure must also show that no tick
    // carries over to its own.
    for (const Case& c : failures) {
      w.app->bookmarks.choose = c.choose;
      EXPECT_EQ(w.reported(ui::bookmark_action::ImportBookmarkFile{}), c.sentence);
      EXPECT_FALSE(w.ticked()) << c.sentence;
    }

    const fs::path home = w.folder() / "home";
    // Points the search at a folder in the test profile, so bookmarks of the person running the
    // test are never read. The folder does not exist yet, which gives the nothing found sentence
    // first.
    w.app->bookmarks.home = [home] { return std::optional(home); };
    EXPECT_EQ(w.reported(ui::bookmark_action::ImportOtherBrowsers{}),
              "No Chrome, Edge or Brave bookmarks were found on this device.");
    const auto files = other_browser_bookmark_files(home);
    fs::create_directories(files[0].parent_path());
    std::ofstream(files[0]) << chrome_json("https://chrome.example/");
    EXPECT_EQ(w.reported(ui::bookmark_action::ImportOtherBrowsers{}), "Imported 1 bookmarks.");
    EXPECT_TRUE(w.ticked());
    // a.example and b.example from the file, and chrome.example from the browser import.
    EXPECT_EQ(core::search_bookmarks(w.app->profile.database, "")->size(), 3u);
  }
}

TEST(BookmarkJobs, ExportWritesEveryBookmarkEscapedAndSaysSo) {
  for (bool is_private : {false, true}) {
    SCOPED_TRACE(is_private ? "private" : "with a file");
    BookmarkWindow w(is_private);
    // With this many, an export built on a shortened list would show up as fewer than 1500 links.
    for (int i = 0; i < 1500; ++i)
      w.add("https://site" + std::to_string(i) + ".example/?a=1&b=2", "T<" + std::to_string(i) + ">");
    const fs::path out = w.folder() / "out.html";
    w.app->bookmarks.choose = chooses(out);
    EXPECT_EQ(w.reported(ui::bookmark_action::ExportBookmarks{}), "Bookmarks exported.");
    EXPECT_TRUE(w.ticked());
    // The text is checked for both sides of escaping: the escaped address and title are present,
    // and no title is left with a bare angle bracket.
    const std::string text = *base::read_file(out);
    std::size_t anchors = 0;
    for (std::size_t at = text.find("<A HREF"); at != std::string::npos; at = text.find("<A HREF", at + 1)) ++anchors;
    EXPECT_EQ(anchors, 1500u);
    EXPECT_NE(text.find("?a=1&amp;b=2"), std::string::npos);
    EXPECT_NE(text.find("T&lt;1499&gt;"), std::string::npos);
    EXPECT_EQ(text.find("T<1"), std::string::npos);

    // The export does not create missing folders, so this save fails and the sentence goes on with
    // the reason.
    w.app->bookmarks.choose = chooses(w.folder() / "no-such-folder" / "x.html");
    EXPECT_TRUE(w.reported(ui::bookmark_action::ExportBookmarks{}).starts_with("Couldn\xE2\x80\x99t save the file: "));
    EXPECT_FALSE(w.ticked());
  }
}

// The file side on its own: what the dialogs are asked, a cancelled dialog
// giving nothing, and what a missing home finds.
TEST(BookmarkFiles, TheDialogsAskForBookmarkFilesAndNoHomeFindsNothing) {
  std::vector<ui::FileDialogRequest> asked;
  auto record = [&](const ui::FileDialogRequest& r) {
    asked.push_back(r);
    // An empty optional is what a cancelled dialog answers, so both calls below give nothing, yet
    // each must have asked exactly once.
    return std::expected<std::optional<fs::path>, std::string>(std::nullopt);
  };
  EXPECT_FALSE(import_chosen_bookmark_file(record));
  EXPECT_FALSE(export_to_chosen_file("<html>", record));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0].save);
  EXPECT_EQ(asked[0].title, "Import bookmarks");
  EXPECT_EQ(asked[0].filters[0].extensions, (std::vector<std::string>{"html", "htm", "json"}));
  EXPECT_TRUE(asked[1].save);
  EXPECT_EQ(asked[1].title, "Export bookmarks");
  EXPECT_EQ(asked[1].proposed_name, "kelvarin-bookmarks.html");

  const std::string none = "No Chrome, Edge or Brave bookmarks were found on this device.";
  EXPECT_EQ(import_other_browsers(std::nullopt).error(), none);
  // A relative home is never tried against the working folder.
  EXPECT_EQ(import_other_browsers(fs::path("relative")).error(), none);
}

TEST(BookmarkFiles, OtherBrowsersAreReadChromeThenEdge) {
  testing::TempDir dir("kelvarin-bookmark-files");
  const fs::path home = dir.path() / "home";
  const auto files = other_browser_bookmark_files(home);
  fs::create_directories(files[0].parent_path());
  fs::create_directories(files[1].parent_path());
  // Edge's file is written first on purpose, so the order of the result has to come from the list
  // of files and not from which was written earlier.
  std::ofstream(files[1]) << chrome_json("https://edge.example/");
  std::ofstream(files[0]) << chrome_json("https://chrome.example/");
  const auto found = import_other_browsers(home);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].address, "https://chrome.example/");
  EXPECT_EQ((*found)[1].address, "https://edge.example/");
}

}  // namespace
}  // namespace kelvarin::app
