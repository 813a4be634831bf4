#include "kelvarin/core/bookmarks_io.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/core_test_support.h"

namespace kelvarin::core {
namespace {

using Pairs = std::vector<ImportedBookmark>;

std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The shape of a Netscape bookmark file as browsers write it: comment,
// nested folders, descriptions, icon and date attributes, CRLF line ends.
const std::string kNetscapeFile = crlf(R"file(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1690000000" LAST_MODIFIED="1690000500" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://news.example.test/" ADD_DATE="1690000001" ICON="data:image/png;base64,iVBORw0KGgo=">Morning News</A>
        <DT><H3 ADD_DATE="1690000002">Recipes &amp; Food</H3>
        <DL><p>
            <DT><A HREF="https://cook.example.test/soup?a=1&amp;b=2" ADD_DATE="1690000003">Soup &amp; Bread &lt;3</A>
            <DD>A description that is not imported
            <DT><H3>Deeper</H3>
            <DL><p>
                <DT><A HREF="https://deep.example.test/x">
                    Tom &quot;the&quot; Chef&#39;s page  </A>
            </DL><p>
        </DL><p>
    </DL><p>
    <DT><A HREF="https://news.example.test/" ADD_DATE="1690000009">Same address again</A>
    <DT><A HREF="javascript:void(document.title)">Bookmarklet</A>
    <DT><A HREF="place:sort=8&maxResults=10">Most visited</A>
    <DT><A HREF="HTTPS://CAPS.example.test/">Scheme in capitals</A>
    <DT><A HREF="ftp://files.example.test/">Files</A>
    <DT><A HREF="file:///C:/Users/me/notes.html">Notes</A>
    <DT><a href='https://single.example.test/'>   </a>
    <DT><A HREF="https://hindi.example.test/">समाचार</A>
</DL><p>
)file");

const Pairs kNetscapeBookmarks = {
    {"https://news.example.test/", "Morning News"},
    {"https://cook.example.test/soup?a=1&b=2", "Soup & Bread <3"},
    {"https://deep.example.test/x", "Tom \"the\" Chef's page"},
    {"https://single.example.test/", "https://single.example.test/"},
    {"https://hindi.example.test/", "समाचार"},
};

// The shape of a Chromium-family "Bookmarks" file.
const std::string kChromiumFile = R"file({
   "checksum": "5c1d2a8e0b6f4e3a9d7c1b2a3f4e5d6c",
   "roots": {
      "bookmark_bar": {
         "children": [ {
            "date_added": "13340000000000000",
            "guid": "0b5e8a52-3c1f-4d8e-9a6b-2f7c1d0e9a11",
            "id": "5",
            "meta_info": { "power_bookmark_meta": "" },
            "name": "Zeta news",
            "type": "url",
            "url": "https://zeta.example.test/"
         }, {
            "children": [ {
               "id": "7", "name": "Alpha docs", "type": "url", "url": "https://alpha.example.test/docs?q=a&b=%20c"
            }, {
               "id": "8", "type": "url", "url": "https://noname.example.test/"
            }, {
               "id": "9", "name": "", "type": "url", "url": "https://empty.example.test/"
            }, {
               "id": "10", "name": "Caf\u00e9 &amp; more", "type": "url", "url": "https://cafe.example.test/"
            } ],
            "date_added": "13340000000000001",
            "id": "6",
            "name": "Work",
            "type": "folder"
         } ],
         "id": "1",
         "name": "Bookmarks bar",
         "type": "folder"
      },
      "other": {
         "children": [ { "id": "11", "name": "Zeta again", "type": "url", "url": "https://zeta.example.test/" },
                       { "id": "12", "name": "Script", "type": "url", "url": "javascript:alert(1)" } ],
         "id": "2", "name": "Other bookmarks", "type": "folder"
      },
      "synced": { "children": [ ], "id": "3", "name": "Mobile bookmarks", "type": "folder" }
   },
   "version": 1
}
)file";

const Pairs kChromiumBookmarks = {
    {"https://zeta.example.test/", "Zeta news"},
    {"https://alpha.example.test/docs?q=a&b=%20c", "Alpha docs"},
    {"https://noname.example.test/", "https://noname.example.test/"},
    {"https://empty.example.test/", ""},
    {"https://cafe.example.test/", "Café &amp; more"},
};

// `levels` nested arrays and objects with one bookmark at the bottom.
std::string nested_json(int levels) {
  std::string text = "{\"r\":";
  for (int i = 0; i < levels - 2; ++i) text += '[';
  text += R"({"type":"url","url":"https://deep.test/","name":"Deep"})";
  for (int i = 0; i < levels - 2; ++i) text += ']';
  return text + "}";
}

TEST(BookmarkImport, RealWorldFiles) {
  EXPECT_EQ(import_bookmarks(kNetscapeFile), kNetscapeBookmarks);
  EXPECT_EQ(import_bookmarks(kChromiumFile), kChromiumBookmarks);
}

TEST(BookmarkImport, EncodingsAndDamagedFiles) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(R"({"roots":{"x":{"type":"url","url":"https://a.test/"}}})")) {
    utf16 += c;
    utf16 += '\0';
  }
  const struct {
    const char* name;
    std::string text;
    Pairs expected;
  } cases[] = {
      {"HTML after a byte-order mark", bom + kNetscapeFile, kNetscapeBookmarks},
      {"JSON after two byte-order marks and a blank", bom + bom + " \n" + kChromiumFile, kChromiumBookmarks},
      {"JSON after a no-break space", "\u00a0" + kChromiumFile, {}},  // the JSON reader refuses it
      {"truncated JSON", kChromiumFile.substr(0, kChromiumFile.size() / 2), {}},
      {"JSON with text after the document", kChromiumFile + "x", {}},
      {"127 levels", nested_json(127), {{"https://deep.test/", "Deep"}}},
      {"128 levels", nested_json(128), {}},
      {"128 levels of brackets inside strings only",
       "{\"a\":\"" + std::string(200, '[') + "\",\"b\":" + R"({"type":"url","url":"https://s.test/"}})",
       {{"https://s.test/", "https://s.test/"}}},
      {"a JSON array at the top is read as HTML", R"([{"type":"url","url":"https://a.test/"}])", {}},
      {"UTF-16 with its byte-order mark", utf16, {}},
      {"Windows-1252 titles", "<DT><A HREF=\"https://a.test/\">Caf\xE9</A>", {}},
      {"HTML cut inside an anchor",
       kNetscapeFile.substr(0, kNetscapeFile.find("Soup &amp;")),
       {{"https://news.example.test/", "Morning News"}}},
      {"empty text", "", {}},
      {"only blanks and byte-order marks", bom + "  \n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_bookmarks(c.text), c.expected);
  }
}

TEST(BookmarkImport, EveryCutOfAFileIsReadSafely) {
  // A cut JSON file gives nothing; a cut HTML file gives the anchors that
  // were complete before the cut, never a pair from a broken one.
  for (std::size_t n = 0; n + 1 < kChromiumFile.size(); ++n) {
    const std::string_view cut = std::string_view(kChromiumFile).substr(0, n);
    ASSERT_TRUE(import_bookmarks(cut).empty()) << n;
  }
  for (std::size_t n = 0; n <= kNetscapeFile.size(); ++n) {
    const Pairs got = import_bookmarks(std::string_view(kNetscapeFile).substr(0, n));
    ASSERT_LE(got.size(), kNetscapeBookmarks.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], kNetscapeBookmarks[i]) << n;
  }
}

TEST(BookmarkImport, HtmlAnchorRules) {
  const struct {
    const char* name;
    std::string html;
    Pairs expected;
  } cases[] = {
      {"capitals", R"(<DT><A HREF="https://a.test/">A</A>)", {{"https://a.test/", "A"}}},
      {"a tab after the a", "<a\thref=\"https://a.test/\">A</a>", {}},
      {"a line break after the a", "<A\nHREF=\"https://a.test/\">A</A>", {}},
      {"unquoted address", "<a href=https://a.test/>A</a>", {}},
      {"blanks around the equals sign", "<a href = \"https://a.test/\">A</a>", {}},
      {"unclosed quote", "<a href=\"https://a.test/>A</a>", {}},
      {"no href", "<a name=\"x\">A</a><a href='https://b.test/'>B</a>", {{"https://b.test/", "B"}}},
      {"a data attribute ending in href= comes first",
       R"(<a data-href="https://data.test/" href="https://real.test/">R</a>)",
       {{"https://data.test/", "R"}}},
      {"an anchor without its own end",
       R"(<a href="https://x.test/">X<a href="https://y.test/">Y</a>)",
       {{"https://x.test/", R"(X<a href="https://y.test/">Y)"}}},
      {"markup in the title stays",
       R"(<a href="https://a.test/"><b>Bold</b></a>)",
       {{"https://a.test/", "<b>Bold</b>"}}},
      {"doubly escaped and numeric entities",
       R"(<a href="https://a.test/?x=&amp;amp;">&amp;lt; and &#60;</a>)",
       {{"https://a.test/?x=&amp;", "&lt; and &#60;"}}},
      {"first title of an address wins",
       R"(<a href="https://a.test/">One</a><a href="https://a.test/">Two</a>)",
       {{"https://a.test/", "One"}}},
      {"addresses are not trimmed", R"(<a href=" https://a.test/">A</a>)", {}},
      {"no closing tag at all", R"(<a href="https://a.test/">A)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_bookmarks(c.html), c.expected);
  }
}

TEST(BookmarkImport, JsonWalkOrder) {
  const struct {
    const char* name;
    const char* json;
    Pairs expected;
  } cases[] = {
      {"members by name, not document order",
       R"({"b":{"type":"url","url":"https://b.test/"},"a":{"type":"url","url":"https://a.test/"}})",
       {{"https://a.test/", "https://a.test/"}, {"https://b.test/", "https://b.test/"}}},
      {"array elements in stored order",
       R"({"c":[{"type":"url","url":"https://2.test/"},{"type":"url","url":"https://1.test/"}]})",
       {{"https://2.test/", "https://2.test/"}, {"https://1.test/", "https://1.test/"}}},
      {"an object before its members",
       R"({"type":"url","url":"https://outer.test/","name":"O","a":{"type":"url","url":"https://inner.test/"}})",
       {{"https://outer.test/", "O"}, {"https://inner.test/", "https://inner.test/"}}},
      {"the later of a repeated name counts",
       R"({"x":{"type":"url","url":"https://one.test/"},"x":{"type":"url","url":"https://two.test/"}})",
       {{"https://two.test/", "https://two.test/"}}},
      {"first in walk order wins",
       R"({"z":{"type":"url","url":"https://a.test/","name":"Z"},"m":{"type":"url","url":"https://a.test/","name":"M"}})",
       {{"https://a.test/", "M"}}},
      {"names that are not strings",
       R"({"type":"url","url":"https://a.test/","name":7})",
       {{"https://a.test/", "https://a.test/"}}},
      {"other types and urls that are not strings are walked through",
       R"({"type":"URL","url":"https://a.test/","k":{"type":"url","url":5},"f":{"type":"folder","url":"https://f.test/"}})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_bookmarks(c.json), c.expected);
  }

  // The walk itself appends to what is already there.
  Pairs list = {{"https://kept.test/", "Kept"}};
  collect_json_bookmarks(nlohmann::json::parse(R"([{"type":"url","url":"mailto:x@y.test"}])"), list);
  EXPECT_EQ(list, (Pairs{{"https://kept.test/", "Kept"}, {"mailto:x@y.test", "mailto:x@y.test"}}))
      << "the walk does not filter schemes";
}

TEST(BookmarkExport, TextAndEscaping) {
  const std::string header =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n"
      "<H1>Bookmarks</H1>\n"
      "<DL><p>\n";
  ASSERT_EQ(header.size(), 156u);
  EXPECT_EQ(export_bookmarks_html({}), header + "</DL><p>\n");

  const std::vector<BookmarkEntry> entries = {
      {.id = 4, .title = "Fish & Chips 'n' <more>", .url = "https://a.test/?q=\"x\"&y=1"},
      {.id = 9, .title = "Plain", .url = "https://b.test/"},
  };
  EXPECT_EQ(export_bookmarks_html(entries),
            header +
                "    <DT><A HREF=\"https://a.test/?q=&quot;x&quot;&amp;y=1\">Fish &amp; Chips 'n' &lt;more&gt;</A>\n"
                "    <DT><A HREF=\"https://b.test/\">Plain</A>\n"
                "</DL><p>\n");
  EXPECT_EQ(escape_bookmark_html("&lt;"), "&amp;lt;");
  EXPECT_EQ(unescape_bookmark_html("&amp;quot; &quot; &#39; &apos; &gt;"), "&quot; \" ' &apos; >");
}

TEST(BookmarkExport, RoundTrip) {
  const std::vector<BookmarkEntry> entries = {
      {.title = "A & B <c> \"d\" 'e'", .url = "https://a.test/?x=1&y=<2>"},
      {.title = "", .url = "https://empty.test/"},
      {.title = "  padded  ", .url = "https://pad.test/"},
      {.title = "Not web", .url = "kelvarin://settings"},
      {.title = "ÜTF-8 ✓ समाचार", .url = "https://xn--mnchen-3ya.test/ü"},
      {.title = "Entity text &amp;", .url = "https://ent.test/"},
  };
  const Pairs expected = {
      {"https://a.test/?x=1&y=<2>", "A & B <c> \"d\" 'e'"},
      {"https://empty.test/", "https://empty.test/"},
      {"https://pad.test/", "padded"},
      {"https://xn--mnchen-3ya.test/ü", "ÜTF-8 ✓ समाचार"},
      {"https://ent.test/", "Entity text &amp;"},
  };
  EXPECT_EQ(import_bookmarks(export_bookmarks_html(entries)), expected);
}

class BookmarkStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(dir_.path() / "browser.sqlite");
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
  }
  std::vector<std::string> stored_urls() {
    auto rows = search_bookmarks(*db_, "");
    std::vector<std::string> urls;
    for (const auto& r : *rows) urls.push_back(r.url + " " + r.title);
    std::sort(urls.begin(), urls.end());
    return urls;
  }
  testing::TempDir dir_;
  std::optional<ProfileDatabase> db_;
};

TEST_F(BookmarkStoreTest, StoresAFileInOneTransaction) {
  ASSERT_TRUE(add_bookmark(*db_, "https://news.example.test/", "Old title"));
  const Pairs pairs = import_bookmarks(kNetscapeFile);
  Pairs with_refused = pairs;
  with_refused.push_back({"https://user:pw@secret.test/", "Credentials"});
  auto stored = store_imported_bookmarks(*db_, with_refused);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, pairs.size()) << "a refused address is skipped, not counted";
  EXPECT_EQ(stored_urls(), (std::vector<std::string>{
                               "https://cook.example.test/soup?a=1&b=2 Soup & Bread <3",
                               "https://deep.example.test/x Tom \"the\" Chef's page",
                               "https://hindi.example.test/ समाचार",
                               "https://news.example.test/ Morning News",
                               "https://single.example.test/ https://single.example.test/",
                           }));
}

TEST_F(BookmarkStoreTest, AFailingWriteLeavesNothingHalfImported) {
  ASSERT_TRUE(add_bookmark(*db_, "https://before.test/", "Before"));
  {
    testing::RawDb raw(dir_.path() / "browser.sqlite");
    raw.exec(
        "CREATE TRIGGER refuse_one BEFORE INSERT ON bookmarks WHEN NEW.url = 'https://deep.example.test/x' "
        "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  }
  auto stored = store_imported_bookmarks(*db_, import_bookmarks(kNetscapeFile));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, StoreErrorKind::DatabaseFailed);
  EXPECT_EQ(stored_urls(), std::vector<std::string>{"https://before.test/ Before"});

  // The connection is usable again afterwards.
  ASSERT_TRUE(store_imported_bookmarks(*db_, Pairs{{"https://after.test/", "After"}}));
  EXPECT_EQ(stored_urls().size(), 2u);
}

}  // namespace
}  // namespace kelvarin::core
