/*
 * Checks how the ClamAV scanner is found, run and understood. The DefenderOutput tests hand
 * ready-made text to read_defender_output, while the ClamFixture tests mostly run the installed
 * clamscan or clamdscan against a tiny database made for one file, so they need ClamAV on the
 * machine. The defender_disabled() flag is shared by the whole process and outlives a test, so it
 * is cleared before each use that depends on it; otherwise one test's broken scanner would switch
 * off the scans of the next.
 */
#include "kelvarin/shield/defender.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "kelvarin/os/process.h"
#include "kelvarin/testing/temp_dir.h"
#include "support/fixtures.h"

namespace kelvarin::shield {
namespace {

using namespace kelvarin::shield::testing;
using namespace std::chrono_literals;

// Only ClamAV's own folders, so the tests never pick up another clamscan.
constexpr const char* kClamFolders = "/usr/bin:/usr/sbin";

// Gives each test a folder with one file the database knows and one it does not, and a setup that
// points to both scanner and database.
struct ClamFixture : ::testing::Test {
  // Must stay the first member: bad and good are built from its path, and members are initialised
  // in the order they are declared.
  kelvarin::testing::TempDir dir{"kelvarin-shield"};
  std::filesystem::path bad = dir.path() / "payload.bin";
  std::filesystem::path good = dir.path() / "notes.txt";
  ScannerSetup setup;

  void SetUp() override {
    // A test that ends with the scan switched off, such as UnreadableAnswerSwitchesTheScanOff,
    // would otherwise make the next one fail.
    defender_disabled().store(false);
    write_file(bad, "kelvarin test payload " + random_bytes(64, 5));
    write_file(good, "nothing to see here\n");
    setup.search_path = kClamFolders;
    // Only the bad file is entered, so the good one must come out clean. ClamAV adds .UNOFFICIAL
    // to names from databases it did not sign, which is why the tests expect
    // Kelvarin.Test.Payload.UNOFFICIAL.
    setup.database = write_hash_database(dir.path() / "db", {{bad, "Kelvarin.Test.Payload"}});
    setup.time_limit = 60s;
  }
};

// Two things are checked per row: the answer, and whether the scan gets switched off. A line about
// this file keeps the scan on even when it gives no verdict; output that says nothing about the
// file switches it off.
TEST(DefenderOutput, ThreeAnswers) {
  // The space in the name makes sure that a line is not simply split at blanks.
  const std::filesystem::path file = "/home/u/Downloads/a b.exe";
  struct Case {
    const char* what;
    std::string output;
    DefenderResult expected;
    bool disables;
  };
  // The threat name is what stands between the path's colon and FOUND, trimmed: "  Win.Trojan.X-1
  // FOUND" gives Win.Trojan.X-1. With nothing left after trimming the line is passed over, so an
  // OK line after it still counts.
  const Case cases[] = {
      {"clean", "/home/u/Downloads/a b.exe: OK\n", DefenderClean{}, false},
      {"threat, trimmed", "/home/u/Downloads/a b.exe:  Win.Trojan.X-1  FOUND\r\n",
       DefenderThreatFound{"Win.Trojan.X-1"}, false},
      {"a threat wins over clean", "/home/u/Downloads/a b.exe: OK\n/home/u/Downloads/a b.exe: Eicar FOUND\n",
       DefenderThreatFound{"Eicar"}, false},
      {"first named threat wins", "/home/u/Downloads/a b.exe: A FOUND\n/home/u/Downloads/a b.exe: B FOUND\n",
       DefenderThreatFound{"A"}, false},
      {"an empty name is no threat", "/home/u/Downloads/a b.exe:  FOUND\n/home/u/Downloads/a b.exe: OK\n",
       DefenderClean{}, false},
      {"warnings around the answer", "LibClamAV Warning: old db\n/home/u/Downloads/a b.exe: OK\n", DefenderClean{},
       false},
      {"another file's answer", "/home/u/Downloads/other: OK\n", DefenderUnavailable{}, true},
      {"a file name posing as an answer", "/home/u/Downloads/a b.exe: OK.exe: Can't open ERROR\n",
       DefenderUnavailable{}, false},
      // The scanner ran and said something about this file: no opinion on
      // it, and nothing wrong with the scanner.
      {"an error", "/home/u/Downloads/a b.exe: Access denied. ERROR\n", DefenderUnavailable{}, false},
      {"excluded", "/home/u/Downloads/a b.exe: Excluded\n", DefenderUnavailable{}, false},
      {"an empty file", "/home/u/Downloads/a b.exe: Empty file\n", DefenderClean{}, false},
      {"an empty file, with a stop", "/home/u/Downloads/a b.exe: Empty file.\n", DefenderClean{}, false},
      {"empty output", "", DefenderUnavailable{}, true},
      {"only the scanner's own error",
       "LibClamAV Error: cli_loaddbdir(): No supported database files found\n"
       "ERROR: Can't open file or directory\n",
       DefenderUnavailable{}, true},
      {"ok in another case", "/home/u/Downloads/a b.exe: ok\n", DefenderUnavailable{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, since a row that sets the flag would spoil the next row that expects
    // it unset.
    defender_disabled().store(false);
    EXPECT_EQ(read_defender_output(c.output, file), c.expected);
    EXPECT_EQ(defender_disabled().load(), c.disables);
  }
}

// Every answer is matched on the path's raw bytes, each line to the longest
// path it starts with, so one batch answers for each of its files.
TEST(DefenderOutput, ABatchMapsEachAnswerToItsFile) {
  // The second name is the first one plus ": OK", so it looks like an answer about the first. The
  // third holds a byte that is not valid UTF-8.
  const std::vector<std::filesystem::path> files{"/d/a", "/d/a: OK", "/d/caf\xE9.exe", "/d/empty", "/d/gone"};
  const std::string output =
      "/d/a: OK: Win.Trojan.Y FOUND\n"  // the second file's threat, not the first one's OK
      "/d/a: OK\n"
      "/d/caf\xE9.exe: Win.Test.\xFF FOUND\n"
      "/d/empty: Empty file\n"
      "/d/gone: No such file or directory\n"
      "WARNING: /d/gone: Can't access file\n";
  defender_disabled().store(false);
  // Results follow the order of the files, not of the output lines. The first line fits both /d/a
  // and "/d/a: OK"; the longer path takes it, which leaves Win.Trojan.Y as the name. A stray byte
  // in a threat name becomes U+FFFD.
  const std::vector<DefenderResult> expected{DefenderClean{}, DefenderThreatFound{"Win.Trojan.Y"},
                                             DefenderThreatFound{"Win.Test.\uFFFD"}, DefenderClean{},
                                             DefenderUnavailable{}};
  EXPECT_EQ(read_defender_output(output, files), expected);
  EXPECT_FALSE(defender_disabled().load());
}

// The files that once switched the scan off for the run: one clamscan run
// answers for all of them, and the scan stays on.
TEST_F(ClamFixture, EmptyFilesAndNamesThatAreNotUtf8KeepTheScanOn) {
  const std::filesystem::path empty = dir.path() / "empty.bin";
  const std::filesystem::path odd = dir.path() / "caf\xE9 \xFF.exe";
  write_file(empty, "");
  // The copy has the same content as the known file, so it must be found under a name that is not
  // UTF-8.
  std::filesystem::copy_file(bad, odd);
  // The last file is never created. Its missing verdict must not cost the other four theirs.
  const std::vector<std::filesystem::path> files{empty, odd, good, bad, dir.path() / "gone.exe"};
  const std::vector<DefenderResult> expected{DefenderClean{}, DefenderThreatFound{"Kelvarin.Test.Payload.UNOFFICIAL"},
                                             DefenderClean{}, DefenderThreatFound{"Kelvarin.Test.Payload.UNOFFICIAL"},
                                             DefenderUnavailable{}};
  EXPECT_EQ(defender_scan_batch(files, setup), expected);
  // The same files one at a time must give the same answers as in the batch.
  EXPECT_EQ(defender_scan(empty, setup), DefenderResult(DefenderClean{}));
  EXPECT_EQ(defender_scan(odd, setup), DefenderResult(DefenderThreatFound{"Kelvarin.Test.Payload.UNOFFICIAL"}));
  EXPECT_FALSE(defender_disabled().load());
  EXPECT_EQ(defender_state(setup), SecondOpinionState::Available);
}

TEST_F(ClamFixture, ClamscanAnswersFromATinyDatabase) {
  auto scanner = find_defender_scanner(setup);
  ASSERT_TRUE(scanner.has_value());
  EXPECT_EQ(scanner->program, "/usr/bin/clamscan");
  EXPECT_FALSE(scanner->daemon);
  // The file always comes last, after "--", as one argument.
  const auto args = defender_arguments(*scanner, setup, "/tmp/-v x");
  // Stops the test on a shorter list, where size() - 2 would wrap around to a huge index.
  ASSERT_GE(args.size(), 2u);
  // After "--" the scanner takes no more options, so a file name that starts with a dash is still
  // read as a file.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "/tmp/-v x");

  EXPECT_EQ(defender_scan(bad, setup), DefenderResult(DefenderThreatFound{"Kelvarin.Test.Payload.UNOFFICIAL"}));
  EXPECT_EQ(defender_scan(good, setup), DefenderResult(DefenderClean{}));
  EXPECT_FALSE(defender_disabled().load());
}

TEST_F(ClamFixture, ScannerIsFoundOnlyWithADatabase) {
  ScannerSetup none = setup;
  // The temporary folder holds no clamscan, so there is nothing to find on this path.
  none.search_path = dir.path().string();
  EXPECT_FALSE(find_defender_scanner(none).has_value());
  EXPECT_EQ(defender_scan(good, none), DefenderResult(DefenderUnavailable{}));
  EXPECT_FALSE(defender_disabled().load());  // nothing to run is not a broken scanner

  ScannerSetup empty_db = setup;
  // The folder exists but holds no signatures; a program without a database does not count as a
  // scanner.
  empty_db.database = dir.path() / "empty";
  std::filesystem::create_directories(empty_db.database);
  EXPECT_FALSE(find_defender_scanner(empty_db).has_value());
  // A socket nobody listens on does not make clamdscan the scanner.
  ScannerSetup stale = setup;
  stale.clamd_socket = dir.path() / "no.sock";
  // The search falls back to plain clamscan, so a scanner is still found, only not the daemon's
  // client.
  EXPECT_EQ(find_defender_scanner(stale)->daemon, false);
}

// A damaged database makes clamscan print only an error: off for the run.
TEST_F(ClamFixture, UnreadableAnswerSwitchesTheScanOff) {
  // Signature bodies in an .ndb file are hexadecimal, which zzzz is not. The valid database beside
  // it does not help: one malformed file makes clamscan give up on the load.
  write_file(setup.database / "broken.ndb", "Bad.Sig:0:*:zzzz\n");
  EXPECT_EQ(defender_scan(good, setup), DefenderResult(DefenderUnavailable{}));
  EXPECT_TRUE(defender_disabled().load());
}

// Starts a real clamd on a socket in the test folder and expects clamdscan to be chosen once it
// answers, with the same verdicts as clamscan gives.
TEST_F(ClamFixture, ClamdscanWhenTheDaemonAnswers) {
  const std::filesystem::path config = dir.path() / "clamd.conf";
  setup.clamd_socket = dir.path() / "clamd.sock";
  setup.clamd_config = config;
  // Run as root, clamd would switch to its own user unless told to stay.
  write_file(config, "LocalSocket " + setup.clamd_socket.string() + "\nDatabaseDirectory " + setup.database.string() +
                         "\nForeground yes\n" + (::geteuid() == 0 ? "User root\n" : "") + "LogFile " +
                         (dir.path() / "clamd.log").string() + "\n");
  // With "Foreground yes" clamd does not fork away, so this pid stays the daemon's own and can be
  // used to stop it.
  auto pid = os::spawn_process("/usr/sbin/clamd", {"--config-file=" + config.string()});
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  // A destructor does the stopping because a failed ASSERT returns from the test early. It also
  // runs before the fixture removes the folder that holds the socket and the log.
  struct StopDaemon {
    int pid;
    ~StopDaemon() {
      ::kill(pid, SIGTERM);
      // Collects the ended process, so that no zombie is left and the folder is not removed under
      // a running daemon.
      os::wait_process(pid);
    }
  } stop{*pid};
  std::optional<DefenderScanner> scanner;
  // The daemon answers only after it has loaded its database. The loop waits up to 300 times 100
  // ms, about 30 seconds, and leaves as soon as the daemon is seen.
  for (int i = 0; i < 300 && !(scanner && scanner->daemon); ++i) {
    std::this_thread::sleep_for(100ms);
    scanner = find_defender_scanner(setup);
  }
  // The daemon's log is printed on failure, as it tells why clamd did not come up.
  ASSERT_TRUE(scanner && scanner->daemon) << testing::read_whole(dir.path() / "clamd.log");
  EXPECT_EQ(scanner->program, "/usr/bin/clamdscan");
  EXPECT_EQ(defender_scan(bad, setup), DefenderResult(DefenderThreatFound{"Kelvarin.Test.Payload.UNOFFICIAL"}));
  EXPECT_EQ(defender_scan(good, setup), DefenderResult(DefenderClean{}));
  const std::filesystem::path empty = dir.path() / "empty.bin";
  const std::filesystem::path odd = dir.path() / "caf\xE9.exe";
  write_file(empty, "");
  std::filesystem::copy_file(bad, odd);
  const std::vector<std::filesystem::path> files{odd, empty, good};
  const std::vector<DefenderResult> expected{DefenderThreatFound{"Kelvarin.Test.Payload.UNOFFICIAL"}, DefenderClean{},
                                             DefenderClean{}};
  EXPECT_EQ(defender_scan_batch(files, setup), expected);
  EXPECT_FALSE(defender_disabled().load());
}

// A scanner that hangs stands in for a stuck clamscan: no real one hangs on demand.
TEST_F(ClamFixture, OverrunScannerIsKilledWithItsChildren) {
  const std::filesystem::path fake = dir.path() / "bin";
  std::filesystem::create_directories(fake);
  const std::filesystem::path child_pid = dir.path() / "child.pid";
  // The script leaves a sleep of 300 seconds in the background, notes its pid and waits. If only
  // the shell were killed, the sleep would live on, and the noted pid lets the test see that.
  write_file(fake / "clamscan", "#!/bin/sh\nsleep 300 &\necho $! > " + child_pid.string() + "\nwait\n");
  ::chmod((fake / "clamscan").c_str(), 0755);
  setup.search_path = fake.string();
  // Short enough to keep the test quick, yet the script must get as far as writing the pid file,
  // which is read below.
  setup.time_limit = 700ms;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(defender_scan(good, setup), DefenderResult(DefenderUnavailable{}));
  // Far under the 300 seconds of the sleep, so a scan that waits for the child to finish fails
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(defender_disabled().load());  // the next file is tried again
  const int child = std::stoi(read_whole(child_pid));
  bool gone = false;
  // A killed process may take a moment to vanish, so it gets up to 50 times 20 ms, one second.
  for (int i = 0; i < 50 && !gone; ++i) {
    // Gone, or a zombie waiting for whoever adopted it.
    const std::string stat = read_whole("/proc/" + std::to_string(child) + "/stat");
    // In /proc stat the state letter follows the command name in brackets, so ") Z " marks a
    // zombie. Empty text means that the process is gone.
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the scanner's child outlived the time limit";
}

TEST_F(ClamFixture, AvailabilityIsKeptBetweenFramesAndOffOnceDisabled) {
  EXPECT_EQ(defender_status_line(true), "ClamAV: available as a second opinion.");
  EXPECT_EQ(defender_status_line(false), "ClamAV: not active on this computer.");
  EXPECT_TRUE(defender_available(setup));
  // The next frames do not look at the disk again.
  std::filesystem::remove_all(setup.database);
  // Still true with the database deleted, which shows that the answer was remembered.
  EXPECT_TRUE(defender_available(setup));
  ScannerSetup elsewhere = setup;
  elsewhere.database = dir.path() / "other";
  // A remembered answer holds only for the setup it was made for; another database is looked up
  // afresh.
  EXPECT_FALSE(defender_available(elsewhere));
  defender_disabled().store(true);
  // The flag wins over the remembered yes for this same setup.
  EXPECT_FALSE(defender_available(setup));
}

// The security page tells a missing scanner from one without signatures and
// from one this run switched off.
TEST_F(ClamFixture, TheStateTellsWhyTheSecondOpinionIsOff) {
  ScannerSetup none = setup;
  none.search_path = dir.path().string();
  EXPECT_EQ(defender_state(none), SecondOpinionState::NotInstalled);
  ScannerSetup unsigned_scanner = setup;
  unsigned_scanner.database = dir.path() / "no-signatures";
  std::filesystem::create_directories(unsigned_scanner.database);
  EXPECT_EQ(defender_state(unsigned_scanner), SecondOpinionState::NoDatabase);
  // Asked before the database is damaged, so the change to TurnedOff below can only come from the
  // failed scan.
  EXPECT_EQ(defender_state(setup), SecondOpinionState::Available);
  write_file(setup.database / "broken.ndb", "Bad.Sig:0:*:zzzz\n");
  EXPECT_EQ(defender_scan(good, setup), DefenderResult(DefenderUnavailable{}));
  // Program and database folder are both still there; the flag set by the failed scan decides the
  // state.
  EXPECT_EQ(defender_state(setup), SecondOpinionState::TurnedOff);
  EXPECT_EQ(defender_status_line(SecondOpinionState::TurnedOff),
            "ClamAV: turned off for this session after it failed to run.");
}

}  // namespace
}  // namespace kelvarin::shield
