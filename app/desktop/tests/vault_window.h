// A window whose vault is the real one on disk, with an identity check
// that answers as the test says (PAM has its own tests); the vault key is
// wrapped for real into a key file of the test's folder.
#pragma once

#include <atomic>
#include <thread>

#include "app_test_support.h"

namespace kelvarin::app::testing_support {

class AnsweringGuard final : public vault::VaultGuard {
 public:
  explicit AnsweringGuard(std::filesystem::path keys, std::optional<vault::VaultError> answer)
      : keys_(vault::LinuxGuardOptions{
            .prompt = {}, .pam_service = "kelvarin", .use_keyring = false, .key_folder = keys}),
        answer_(std::move(answer)) {}
  std::expected<void, vault::VaultError> verify_user(std::string_view) override {
    if (answer_) return std::unexpected(*answer_);
    return {};
  }
  std::expected<std::vector<std::uint8_t>, vault::VaultError> protect_vault_key(
      std::string_view label, std::span<const std::uint8_t> key) override {
    return keys_.protect_vault_key(label, key);
  }
  std::expected<vault::SecretBytes, vault::VaultError> unprotect_vault_key(
      std::string_view label, std::span<const std::uint8_t> blob) override {
    return keys_.unprotect_vault_key(label, blob);
  }

 private:
  vault::LinuxGuard keys_;
  std::optional<vault::VaultError> answer_;
};

struct VaultWindow {
  TestProfile profile;
  TestWindow window;
  std::optional<vault::VaultError> answer;  // what the next identity checks say
  std::atomic<int> jobs{0};
  std::unique_ptr<BrowserApp> app;

  explicit VaultWindow(bool is_private = false) {
    auto services = without_engine();
    services.vault_guard = [this]() -> std::shared_ptr<vault::VaultGuard> {
      ++jobs;
      return std::make_shared<AnsweringGuard>(profile.dir.path() / "keys", answer);
    };
    app = create_app(profile.open(is_private), StartOptions{}, window.context(), services);
  }
  // Dispatches, then draws frames until the job's result is in.
  void run(UiCommand command) {
    using namespace std::chrono_literals;
    dispatch_command(*app, std::move(command));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (app->vault.busy && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
      window.frame(*app);
    }
    ASSERT_FALSE(app->vault.busy);
  }
  void save(std::string origin, std::string user, std::string password) {
    run(command::SavePassword{std::move(origin), std::move(user), engine::SecretText(std::move(password))});
  }
};

}  // namespace kelvarin::app::testing_support
