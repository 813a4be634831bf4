// The Linux guard: the login check through real libpam under pam_wrapper
// with a pam_matrix service the test writes, the key in the Secret Service
// of a gnome-keyring started for the test, and the key file without D-Bus.
// PAM and keyring cases run in a child of this test program, started with
// the environment they need; the prompt is answered at its seam.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <thread>

#include "kelvarin/os/pam_login.h"
#include "kelvarin/os/process.h"
#include "kelvarin/os/secret_store.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/vault/linux_guard.h"
#include "kelvarin/vault/vault_ops.h"

namespace kelvarin::vault {
namespace {

namespace fs = std::filesystem;

// The link names the running program whatever directory or name it was started with, so a child is
// the same test binary.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs a program with `env` added and returns its captured output, waiting up to 120 seconds. If
// it could not be run, the exit code is -1 and the output empty, so the caller's own checks fail
// as well.
std::string run_child(const std::string& program, const std::vector<std::string>& args, std::vector<std::string> env,
                      int& exit_code) {
  os::SpawnOptions options;
  options.extra_env = std::move(env);
  options.capture_output = true;
  auto result = os::run_process(program, args, options, std::chrono::seconds(120));
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  exit_code = result ? result->exit_code : -1;
  return result ? result->output : std::string();
}

// ------------------------------------------------------------ the login check

const char* pam_dir() { return std::getenv("KELVARIN_PAM_DIR"); }

// Replaces the whole file with one line of the form login:password:service. The stream is a
// temporary, so the file is closed and complete before the next statement lets PAM read it.
void write_passdb(std::string_view password, std::string_view service) {
  std::ofstream(fs::path(pam_dir()) / "passdb")
      << os::current_login_name() << ":" << password << ":" << service << "\n";
}

// Plays the user at the prompt and records what was shown. The callbacks hold `this` and read
// `answer` and `cancel` at each call, so a test can change them between checks, but the object
// must outlive the guard and stay where it is.
struct ScriptedPrompt {
  std::string answer = "right";
  bool cancel = false;
  std::vector<PromptRequest> asked{};
  std::vector<std::string> told{};
  IdentityPrompt seam() {
    return IdentityPrompt{[this](const PromptRequest& r) {
                            asked.push_back(r);
                            // A default-built reply is the cancelled one; an answered reply
                            // carries false and the text.
                            return cancel ? PromptReply{} : PromptReply{false, SecretText(answer)};
                          },
                          [this](const std::string& text) { told.push_back(text); }};
  }
};

LinuxGuard pam_guard(ScriptedPrompt& prompt, const fs::path& keys) {
  return LinuxGuard(
      LinuxGuardOptions{.prompt = prompt.seam(), .pam_service = "kelvarin", .use_keyring = false, .key_folder = keys});
}

class PamChild : public ::testing::Test {
 protected:
  // In an ordinary run of the test program the variable is unset and these tests are skipped,
  // because they would otherwise talk to the machine's real PAM setup.
  void SetUp() override {
    if (!pam_dir()) GTEST_SKIP() << "runs inside LoginCheck.UnderPamWrapper";
  }
  kelvarin::testing::TempDir temp{"kelvarin-pam-child"};
};

TEST_F(PamChild, TheRightPasswordPassesAndThePromptNamesTheReason) {
  write_passdb("right", "kelvarin");
  ScriptedPrompt prompt;
  auto guard = pam_guard(prompt, temp.path());
  ASSERT_TRUE(guard.verify_user("Save a password").has_value());
  ASSERT_EQ(prompt.asked.size(), 1u);
  // The guard builds this from the reason: "Save a password" plus ". Enter your login password."
  // The "Password: " below is the PAM module's own text, kept apart from it.
  EXPECT_EQ(prompt.asked[0].message, "Save a password. Enter your login password.");
  EXPECT_EQ(prompt.asked[0].pam_prompt, "Password: ");
  EXPECT_FALSE(prompt.asked[0].echo);
  // PAM's own message after the prompt reaches the user too.
  EXPECT_EQ(prompt.told, std::vector<std::string>{"Authentication succeeded"});
}

TEST_F(PamChild, AWrongPasswordSaysSoAfterOnePrompt) {
  write_passdb("right", "kelvarin");
  ScriptedPrompt prompt;
  prompt.answer = "wrong";
  auto guard = pam_guard(prompt, temp.path());
  auto result = guard.verify_user("Show a saved password");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<GuardMessage>(result.error()));
  EXPECT_EQ(std::get<GuardMessage>(result.error()).text, "That password is not correct.");
  // One call, one prompt: the guard reports the wrong password and leaves asking again to its
  // caller.
  EXPECT_EQ(prompt.asked.size(), 1u);
}

TEST_F(PamChild, ARefusedAccountAndACancelledPrompt) {
  // The password is right but the line allows a different service. Authentication passes and the
  // account step refuses, which is why the text differs from that of a wrong password.
  write_passdb("right", "another-service");
  ScriptedPrompt prompt;
  auto guard = pam_guard(prompt, temp.path());
  auto refused = guard.verify_user("View your saved passwords");
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<GuardMessage>(refused.error()));
  EXPECT_TRUE(std::get<GuardMessage>(refused.error()).text.starts_with("Your account may not be used now: "));

  // The account is made acceptable again, so the second failure can only come from the cancelled
  // prompt.
  write_passdb("right", "kelvarin");
  prompt.cancel = true;
  auto cancelled = guard.verify_user("Delete a saved password");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(std::holds_alternative<VerificationCancelled>(cancelled.error()));
}

TEST_F(PamChild, OnePromptIsOpenAtATime) {
  write_passdb("right", "kelvarin");
  // `open` counts the prompts showing now, `most` the highest count seen.
  std::atomic<int> open{0}, most{0};
  IdentityPrompt seam{[&](const PromptRequest&) {
                        int now = ++open;
                        most = std::max(most.load(), now);
                        // Keeps each prompt open long enough for the other threads to arrive.
                        // Without the pause, three quick prompts could miss each other even if
                        // nothing kept them apart.
                        std::this_thread::sleep_for(std::chrono::milliseconds(150));
                        --open;
                        return PromptReply{false, SecretText("right")};
                      },
                      {}};
  // One guard shared by the three threads. Its prompt has no second callback, so the check must
  // also pass when there is nobody to tell PAM's messages to.
  LinuxGuard guard(
      LinuxGuardOptions{.prompt = seam, .pam_service = "kelvarin", .use_keyring = false, .key_folder = temp.path()});
  std::vector<std::thread> jobs;
  for (int i = 0; i < 3; ++i)
    jobs.emplace_back([&] { EXPECT_TRUE(guard.verify_user("Fill in a saved password").has_value()); });
  // The threads use the guard and the counters by reference, so they must end before those go out
  // of scope.
  for (auto& j : jobs) j.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(PamChild, AVaultSaveGoesThroughTheLoginCheck) {
  write_passdb("right", "kelvarin");
  ScriptedPrompt prompt;
  auto guard = pam_guard(prompt, temp.path() / "keys");
  auto saved = vault_save(temp.path() / "vault", guard, "https://a", "ann", SecretText("pw"));
  ASSERT_TRUE(saved.has_value());
  // The same entry is asked for with a wrong and then a right password: the first gives nothing
  // out, and the second shows that the refusal left the vault usable.
  prompt.answer = "wrong";
  EXPECT_FALSE(vault_show(temp.path() / "vault", guard, saved->id).has_value());
  prompt.answer = "right";
  EXPECT_EQ(vault_show(temp.path() / "vault", guard, saved->id)->view(), "pw");
}

// Starts this program again with only the PamChild tests. A child is needed because LD_PRELOAD
// takes effect only when a process starts.
TEST(LoginCheck, UnderPamWrapper) {
  if (pam_dir()) GTEST_SKIP();
  kelvarin::testing::TempDir temp{"kelvarin-pam"};
  const std::string matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
  ASSERT_TRUE(fs::exists(matrix)) << "libpam-wrapper is missing";
  fs::create_directories(temp.path() / "services");
  // Must be the file `write_passdb` writes: the child gets this same folder as KELVARIN_PAM_DIR.
  const std::string args = " passdb=" + (temp.path() / "passdb").string() + " verbose\n";
  // PAM finds a service by its file name, so "kelvarin" has to equal the `pam_service` the guards
  // use. Both lines are needed: "auth" checks the password, "account" whether the user may use the
  // service.
  std::ofstream(temp.path() / "services" / "kelvarin")
      << "auth required " << matrix << args << "account required " << matrix << args;
  int code = -1;
  std::string out = run_child(
      self_path(), {"--gtest_filter=PamChild.*"},
      {"LD_PRELOAD=libpam_wrapper.so", "PAM_WRAPPER=1",
       "PAM_WRAPPER_SERVICE_DIR=" + (temp.path() / "services").string(), "KELVARIN_PAM_DIR=" + temp.path().string()},
      code);
  EXPECT_EQ(code, 0) << out;
  // The exit code alone is not enough, since a run that skips its tests or matches none also ends
  // with 0. The number has to follow when a PamChild test is added or removed.
  EXPECT_NE(out.find("[  PASSED  ] 5 tests"), std::string::npos) << out;
}

TEST(LoginCheck, WhatPamResultsMean) {
  using os::PamStatus;
  // The first result is from authentication, the second from the account check. PAM_CONV_ERR reads
  // as Cancelled because PAM returns it when the conversation gives up, and an expired password
  // (PAM_NEW_AUTHTOK_REQD) counts as a refused account.
  struct Case {
    int auth, acct;
    PamStatus status;
  } cases[] = {
      {PAM_SUCCESS, PAM_SUCCESS, PamStatus::Accepted},
      {PAM_AUTH_ERR, PAM_SUCCESS, PamStatus::WrongPassword},
      {PAM_MAXTRIES, PAM_SUCCESS, PamStatus::TooManyTries},
      {PAM_CONV_ERR, PAM_SUCCESS, PamStatus::Cancelled},
      {PAM_SUCCESS, PAM_ACCT_EXPIRED, PamStatus::AccountRefused},
      {PAM_SUCCESS, PAM_NEW_AUTHTOK_REQD, PamStatus::AccountRefused},
      {PAM_SUCCESS, PAM_PERM_DENIED, PamStatus::AccountRefused},
      {PAM_USER_UNKNOWN, PAM_SUCCESS, PamStatus::Failed},
      {PAM_AUTHINFO_UNAVAIL, PAM_SUCCESS, PamStatus::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(os::pam_status_for(c.auth, c.acct), c.status) << c.auth << " " << c.acct;
}

// ------------------------------------------------------------ key protection

VaultKey some_key() {
  VaultKey key;
  // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218: it fits a byte without wrapping and no two
  // bytes are equal, so a shifted or cut key would not compare equal.
  for (std::size_t i = 0; i < 32; ++i) key.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

TEST(KeyFile, WithoutDBusTheWrappingKeyLivesInAPrivateFile) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  kelvarin::testing::TempDir temp{"kelvarin-keyfile"};
  // None of these folders exists yet, so the guard has to create the whole path.
  const fs::path keys = temp.path() / "data" / "kelvarin" / "vault-keys";
  // The keyring is asked for, but without a bus address it cannot be reached and the guard must
  // turn to the key file.
  LinuxGuard guard(LinuxGuardOptions{.prompt = {}, .pam_service = "kelvarin", .use_keyring = true, .key_folder = keys});
  VaultKey key = some_key();
  auto blob = guard.protect_vault_key("0123456789abcdef", key.bytes);
  ASSERT_TRUE(blob.has_value());
  // This byte tells where the wrapping key lives: 'F' for a file here, 'S' for the keyring in the
  // test further down.
  EXPECT_EQ((*blob)[4], 'F');
  // Listed before the second protection below, so `files[0]` is the key file of the first blob.
  std::vector<fs::path> files{fs::directory_iterator(keys), fs::directory_iterator()};
  ASSERT_EQ(files.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(keys.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The blob names the key by its id, never by a path.
  std::string text(blob->begin(), blob->end());
  EXPECT_EQ(text.find("kelvarin"), std::string::npos);

  // Protected under one label and opened under another: the label is not needed to get the key
  // back.
  auto back = guard.unprotect_vault_key("another label", *blob);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::equal(back->begin(), back->end(), key.bytes.begin(), key.bytes.end()));

  // No built-in key: every protection draws its own.
  auto second = guard.protect_vault_key("0123456789abcdef", key.bytes);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *blob);

  auto tampered = *blob;
  // Flips the lowest bit of the last byte. The guard must notice this and return an error, not a
  // slightly different key.
  tampered.back() ^= 1;
  auto bad = guard.unprotect_vault_key("", tampered);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(std::holds_alternative<GuardMessage>(bad.error()));
  EXPECT_TRUE(
      std::holds_alternative<GuardMessage>(guard.unprotect_vault_key("", std::vector<std::uint8_t>(93, 0)).error()));

  fs::remove(files[0]);
  auto lost = guard.unprotect_vault_key("", *blob);
  ASSERT_FALSE(lost.has_value());
  // With its key file gone the blob cannot be opened, and the message has to name the path of the
  // file that is lost.
  EXPECT_NE(std::get<GuardMessage>(lost.error()).text.find(files[0].string()), std::string::npos);
}

TEST(KeyringChild, TheWrappingKeyLivesInTheKeyring) {
  if (!std::getenv("KELVARIN_KEYRING_CHILD")) GTEST_SKIP() << "runs inside Keyring.UnderGnomeKeyring";
  kelvarin::testing::TempDir temp{"kelvarin-keyring-child"};
  const fs::path keys = temp.path() / "keys";
  LinuxGuard guard(LinuxGuardOptions{.prompt = {}, .pam_service = "kelvarin", .use_keyring = true, .key_folder = keys});
  VaultKey key = some_key();
  auto blob = guard.protect_vault_key("", key.bytes);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ((*blob)[4], 'S');
  // No key folder means the guard really used the keyring and did not fall back to a file.
  EXPECT_FALSE(fs::exists(keys));
  auto back = guard.unprotect_vault_key("", *blob);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::equal(back->begin(), back->end(), key.bytes.begin(), key.bytes.end()));

  // The 16 bytes after the mark at position 4 are the key's id. As 32 hex digits they are its name
  // in the secret store, so this removes exactly the key the blob needs.
  ASSERT_TRUE(os::secret_store_remove(hex_prefix(std::span(*blob).subspan(5, 16), 16)).has_value());
  auto gone = guard.unprotect_vault_key("", *blob);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(std::get<GuardMessage>(gone.error()).text.starts_with("The keyring did not give the vault key: "));
}

TEST(Keyring, UnderGnomeKeyring) {
  if (std::getenv("KELVARIN_KEYRING_CHILD")) GTEST_SKIP();
  kelvarin::testing::TempDir temp{"kelvarin-keyring"};
  ASSERT_TRUE(fs::exists("/usr/bin/gnome-keyring-daemon") && fs::exists("/usr/bin/dbus-run-session"))
      << "gnome-keyring and dbus are needed";
  // The password goes in on stdin because `--unlock` reads it there. `&&` keeps the tests from
  // running if the daemon fails to start, and "$0" is the first argument after the script, here
  // the path of this program.
  const std::string script =
      "printf %s test-unlock | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null && "
      "exec \"$0\" --gtest_filter=KeyringChild.*";
  int code = -1;
  std::string out =
      run_child("/usr/bin/dbus-run-session", {"--", "/bin/sh", "-c", script, self_path()},
                {"KELVARIN_KEYRING_CHILD=1", "HOME=" + temp.path().string(),
                 "XDG_DATA_HOME=" + (temp.path() / "data").string(), "XDG_RUNTIME_DIR=" + temp.path().string()},
                code);
  EXPECT_EQ(code, 0) << out;
  // A skipped KeyringChild test would also end with 0; only the count shows that it ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace kelvarin::vault
