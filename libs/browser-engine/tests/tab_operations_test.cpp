/*
 * Runs the tab operations on an engine started with the scripted back end and checks what reached
 * it: recorded calls, the state of its browsers and the events sent to the window. Tabs are named
 * by their own key, while e.id gives the back end's browser id, which changes when a page is
 * rebuilt. Reading events also removes them, so a test may drain them before the step it measures.
 */
#include "kelvarin/engine/tab_operations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "kelvarin/engine/page_scripts.h"
#include "kelvarin/engine/page_text.h"
#include "started_engine.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;
using test::StartedEngine;

size_t calls_of(StartedEngine& e, const std::string& what) { return e.backend.count_calls(what); }
std::string host(int id) { return "host[" + std::to_string(id) + "]"; }
// Puts the tab into the shared set of crashed tabs, which is how the operations tell; no renderer
// has to die.
void crash(StartedEngine& e, uint64_t tab) {
  std::lock_guard lock(e.engine->shared->crashed_mutex);
  e.engine->shared->crashed_tabs.insert(tab);
}

TEST(Reload, DebouncedWithinHalfASecondAndACrashedPageIsRebuilt) {
  StartedEngine e;
  const int id = e.open(1);
  // Drops the events from opening the page, so that only those of the reloads are counted.
  e.events();
  reload_tab(*e.engine, 1);
  std::this_thread::sleep_for(100ms);
  // Only 100 ms after the first reload, so it is ignored: neither a call to the browser nor a
  // second event.
  reload_tab(*e.engine, 1);
  EXPECT_EQ(calls_of(e, "browser[" + std::to_string(id) + "].reload"), 1u);
  EXPECT_EQ(e.events_of<LoadingStarted>().size(), 1u);
  // Long enough to pass half a second even when counted from the ignored reload.
  std::this_thread::sleep_for(520ms);
  reload_tab(*e.engine, 1);
  EXPECT_EQ(calls_of(e, "browser[" + std::to_string(id) + "].reload"), 2u);

  // The page's renderer died: reload builds the page anew where it last was.
  set_page_address(*e.view(1), *base::parse_url("https://example.test/where"));
  crash(e, 1);
  // This follows the last reload at once, so the half-second rule does not hold back a rebuild.
  reload_tab(*e.engine, 1);
  const int rebuilt = e.id(1);
  EXPECT_NE(rebuilt, id);
  EXPECT_EQ(e.backend.browser(rebuilt).initial_url, "https://example.test/where");
  EXPECT_FALSE(is_tab_crashed(*e.engine, 1));
  EXPECT_EQ(e.engine->active_tab, 1u);
  // The old browser may be closed already or only have been asked to close; both are accepted.
  EXPECT_TRUE(e.backend.browser(id).closed || e.backend.browser(id).close_requests == 1);
}

TEST(Zoom, TheStepAddsToTheLinearFactorWithinLimits) {
  struct Case {
    double from_factor;
    float step;
    double to_factor;
  };
  // The step is added to the factor, not to the level. The second row would reach 5.05 and stops
  // at 5.0; the third would fall to 0.2 and stops at 0.25.
  const Case cases[] = {{1.0, 0.1f, 1.1}, {4.95, 0.1f, 5.0}, {0.3, -0.1f, 0.25}, {2.0, -0.5f, 1.5}};
  for (const Case& c : cases) {
    StartedEngine e;
    const int id = e.open(1);
    {
      auto h = CefPtr<cef_browser_host_t>::adopt(
          e.engine->browsers.at(1).browser->get_host(e.engine->browsers.at(1).browser.get()));
      h->set_zoom_level(h.get(), zoom_level(c.from_factor));
    }
    zoom_tab(*e.engine, 1, c.step);
    // The browser holds a logarithmic level, so the expected factor is converted: 1.1 gives a
    // level of about 0.523. The tolerance also covers the step being a float.
    EXPECT_NEAR(e.backend.browser(id).zoom_level, std::log(c.to_factor) / 0.1823215567939546, 1e-6) << c.from_factor;
  }
}

TEST(PageCommands, EditingGoesToTheFocusedFrameAndNothingReachesACrashedPage) {
  StartedEngine e;
  const int id = e.open(1);
  run_page_command(*e.engine, 1, PageCommand::Copy);
  run_page_command(*e.engine, 1, PageCommand::SelectAll);
  // Each command asks for the focused frame anew, hence two lookups for two commands.
  EXPECT_EQ(calls_of(e, "browser[" + std::to_string(id) + "].get_focused_frame"), 2u);
  EXPECT_EQ(calls_of(e, "frame[" + std::to_string(id) + "].copy"), 1u);
  EXPECT_EQ(calls_of(e, "frame[" + std::to_string(id) + "].select_all"), 1u);
  crash(e, 1);
  // With the record emptied, a single call to the browser from any operation below would show in
  // the final check.
  e.backend.clear_calls();
  run_page_command(*e.engine, 1, PageCommand::Paste);
  go_back(*e.engine, 1);
  zoom_tab(*e.engine, 1, 0.1f);
  EXPECT_FALSE(print_tab_to_pdf(*e.engine, 1, "/tmp/x.pdf"));
  EXPECT_FALSE(security_summary(*e.engine, 1));
  EXPECT_TRUE(e.backend.calls().empty()) << ::testing::PrintToString(e.backend.calls());
}

TEST(PrintToPdf, AsksForA4WithBackgroundsAndReportsTheOutcome) {
  StartedEngine e;
  const int id = e.open(1);
  // Tab 2 has no browser, so the request is refused at once and no event follows.
  EXPECT_FALSE(print_tab_to_pdf(*e.engine, 2, "/tmp/none.pdf"));
  ASSERT_TRUE(print_tab_to_pdf(*e.engine, 1, "/tmp/page.pdf"));
  // The paper size is in inches: A4 is 210 x 297 mm, which is 8.27 x 11.69.
  EXPECT_EQ(calls_of(e, host(id) + ".print_to_pdf(/tmp/page.pdf,landscape=0,background=1,paper=8.270000x11.690000)"),
            1u);
  // True from print_tab_to_pdf only means that printing was asked for. The outcome, here a
  // failure, comes later as an event.
  e.backend.finish_pdf_prints(false);
  e.backend.pump();
  EXPECT_EQ(e.events_of<PdfSaved>(), (std::vector<PdfSaved>{{"/tmp/page.pdf", false}}));
}

TEST(SavedLogin, FilledOnlyForTheSameOriginWithValuesKeptExact) {
  StartedEngine e;
  const int id = e.open(1, "https://login.example.test:8443/sign-in");
  // Without a port, https means 443, which is another origin than 8443.
  EXPECT_FALSE(fill_saved_login(*e.engine, 1, "https://login.example.test", "u", "p")) << "the port is part of it";
  EXPECT_TRUE(e.backend.browser(id).scripts.empty());
  // Holds a quote, a line feed and the text of a placeholder. Filling in the placeholders one
  // after another would put the password into the user name.
  const std::string name = "a\"b\n__PASS__";
  ASSERT_TRUE(fill_saved_login(*e.engine, 1, "https://login.example.test:8443", name, "s3cr\"t"));
  const auto scripts = e.backend.browser(id).scripts;
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& s = scripts[0];
  // The page checks its origin again when the script runs.
  EXPECT_NE(s.find("location.origin !== \"https://login.example.test:8443\""), std::string::npos);
  // A user name that spells the password placeholder stays the user name.
  EXPECT_NE(s.find("const user = " + escape_js_string(name) + ";"), std::string::npos);
  EXPECT_NE(s.find("const pass = " + escape_js_string("s3cr\"t") + ";"), std::string::npos);
  EXPECT_EQ(s.find("__USER__"), std::string::npos);
  EXPECT_EQ(s.find("__ORIGIN__"), std::string::npos);
}

TEST(SecuritySummary, ReadsTheConnectionAndCertificate) {
  StartedEngine e;
  const int id = e.open(1);
  cef::testing::SecuritySpec spec;
  // Two bits with different effects: one gives the date error below, the other is no error but
  // marks extended validation.
  spec.cert_status = 0x2 | 0x10000;
  spec.ssl_version = 7;
  spec.subject_name = "example.test";
  spec.subject_organizations = {"Example Org", "Second"};
  spec.issuer_name = "Test CA";
  // Times count microseconds from the start of 1601, so 0 is that very date. The line below adds
  // the 11,644,473,600 seconds between 1601 and 1970 to a Unix time.
  spec.valid_start = 0;
  spec.valid_expiry = (int64_t(1741338300) + 11644473600) * 1000000;  // 2025-03-07 09:05 UTC
  spec.serial_number = {0x0a, 0xff};
  spec.der = {1, 2, 3};
  spec.issuer_chain_size = 2;
  e.backend.set_security(id, spec);
  auto summary = security_summary(*e.engine, 1);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->tls_version, "TLS 1.3 over QUIC (HTTP/3)");
  EXPECT_EQ(summary->certificate_errors, std::vector<std::string>{"Certificate is expired or not yet valid"});
  EXPECT_TRUE(summary->extended_validation);
  EXPECT_TRUE(summary->secure_connection);
  // Only the first organization is shown; the issuer has none, which gives an empty text.
  EXPECT_EQ(summary->subject_organization, "Example Org");
  EXPECT_EQ(summary->issuer_organization, "");
  EXPECT_EQ(summary->valid_from, "1601-01-01 00:00 UTC");
  EXPECT_EQ(summary->valid_until, "2025-03-07 09:05 UTC");
  EXPECT_EQ(summary->serial_number, "0A:FF");
  // 32 bytes as two digits each with 31 colons between them: 64 + 31 = 95.
  EXPECT_EQ(summary->sha256_fingerprint.size(), 95u);
  EXPECT_TRUE(summary->sha256_fingerprint.starts_with("03:90:58:C6"));
  // The two issuers and the certificate itself.
  EXPECT_EQ(summary->chain_length, 3u);

  cef::testing::SecuritySpec plain;
  plain.has_ssl_status = false;
  e.backend.set_security(id, plain);
  // A page without TLS still gets a summary, with every field at its default, whereas a tab
  // without a browser gets none.
  EXPECT_EQ(security_summary(*e.engine, 1), SecuritySummary{});
  EXPECT_FALSE(security_summary(*e.engine, 9));
}

TEST(SecuritySummary, VersionAndProblemTables) {
  EXPECT_EQ(tls_version_name(3), "TLS 1.0");
  EXPECT_EQ(tls_version_name(5), "TLS 1.2");
  EXPECT_EQ(tls_version_name(6), "TLS 1.3");
  EXPECT_EQ(tls_version_name(2), "Unknown");
  // Three bits but two problems: 0x8 has no text here and is passed over.
  EXPECT_EQ(certificate_problems(0x1 | 0x8 | 0x8000),
            (std::vector<std::string>{"Name does not match the site", "Validity period is too long"}));
  // One second before the start of 1601. The time has to be rounded down, not towards zero, to
  // land on the day before.
  EXPECT_EQ(format_certificate_time(-1'000'000), "1600-12-31 23:59 UTC");
}

TEST(RequestStats, ZeroForATabThatNeverLoadedAndResetByNavigation) {
  StartedEngine e;
  EXPECT_EQ(tab_request_stats(*e.engine, 3), PageRequestStats{});
  {
    std::lock_guard lock(e.engine->shared->stats_mutex);
    // Written straight into the shared map, in place of real requests.
    e.engine->shared->request_stats[3].requests = 5;
  }
  EXPECT_EQ(tab_request_stats(*e.engine, 3).requests, 5u);
  // Tab 3 has no browser yet, so this navigation makes one, and it also clears the counts.
  navigate_tab(*e.engine, 3, *base::parse_url("https://example.test/"));
  EXPECT_EQ(tab_request_stats(*e.engine, 3), PageRequestStats{});
  EXPECT_EQ(e.events_of<LoadingStarted>(), (std::vector<LoadingStarted>{{3, false}}));
  navigate_tab(*e.engine, 3, *base::parse_url("https://example.test/next"));
  // The first address was given to the browser when it was made, so only the second counts as
  // loaded.
  EXPECT_EQ(e.backend.browser(e.id(3)).loaded_urls, std::vector<std::string>{"https://example.test/next"});
}

TEST(Cookies, DeletingAllAsksTheGlobalStoreForEveryCookie) {
  StartedEngine e;
  delete_all_cookies(*e.engine);
  // Null for both address and name stands for every cookie of every site.
  EXPECT_EQ(calls_of(e, "cookie_manager.delete_cookies(null,null"), 1u) << ::testing::PrintToString(e.backend.calls());
}

TEST(GamesPage, ShownInTheTabsBrowserWithoutASecondOne) {
  StartedEngine e;
  show_html_page(*e.engine, 2);
  const int id = e.id(2);
  // id gives -1 for a tab without a browser.
  ASSERT_GT(id, 0);
  const std::string address = e.backend.browser(id).initial_url;
  EXPECT_TRUE(address.starts_with("data:text/html;charset=utf-8,"));
  {
    std::lock_guard lock(e.view(2)->pending_mutex);
    EXPECT_EQ(e.view(2)->pending_address, address);
  }
  // Showing this page does not announce a load, unlike navigate_tab.
  EXPECT_TRUE(e.events_of<LoadingStarted>().empty());
  show_html_page(*e.engine, 2);
  // The second call finds the browser and loads the same address into it, so the id stays the
  // same.
  EXPECT_EQ(e.id(2), id);
  EXPECT_EQ(e.backend.browser(id).loaded_urls, std::vector<std::string>{address});
  const std::string html = games_page_html();
  EXPECT_NE(html.find("<title>Kelvarin Games</title>"), std::string::npos);
  EXPECT_NE(html.find("<canvas id=\"game\""), std::string::npos);
  EXPECT_TRUE(html.ends_with("</script>\n</body></html>"));
}

}  // namespace
}  // namespace kelvarin::engine
