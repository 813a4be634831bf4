// Vault operations at 10, 1,000 and 10,000 saved sign-ins: each reads the
// key, opens and (for save and delete) seals and syncs the whole vault. The
// identity check is left out: it waits on the user.

#include <benchmark/benchmark.h>

#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/vault/linux_guard.h"
#include "kelvarin/vault/vault_ops.h"

namespace {

using namespace kelvarin::vault;

class NoPromptGuard final : public VaultGuard {
 public:
  explicit NoPromptGuard(const std::filesystem::path& keys)
      : keys_(LinuxGuardOptions{.prompt = {}, .pam_service = "kelvarin", .use_keyring = false, .key_folder = keys}) {}
  std::expected<void, VaultError> verify_user(std::string_view) override { return {}; }
  std::expected<std::vector<std::uint8_t>, VaultError> protect_vault_key(std::string_view l,
                                                                         std::span<const std::uint8_t> k) override {
    return keys_.protect_vault_key(l, k);
  }
  std::expected<SecretBytes, VaultError> unprotect_vault_key(std::string_view l,
                                                             std::span<const std::uint8_t> b) override {
    return keys_.unprotect_vault_key(l, b);
  }

 private:
  LinuxGuard keys_;
};

struct Fixture {
  kelvarin::testing::TempDir temp{"kelvarin-bench-vault"};
  std::filesystem::path dir = temp.path() / "vault";
  NoPromptGuard guard{temp.path() / "keys"};
  explicit Fixture(std::size_t n) {
    auto key = load_vault_key(dir, guard);
    std::vector<VaultEntry> entries;
    for (std::size_t i = 0; i < n; ++i)
      entries.push_back(
          VaultEntry{hex_prefix(std::vector<std::uint8_t>(12, static_cast<std::uint8_t>(i)), 12) + std::to_string(i),
                     "https://site" + std::to_string(i % 997) + ".example", "user" + std::to_string(i),
                     SecretText("correct horse battery staple " + std::to_string(i)), 1700000000});
    (void)seal_vault(dir, *key, entries);
  }
};

void BM_Save(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = vault_save(f.dir, f.guard, "https://site1.example", "user1", SecretText("a new password"));
    if (!r) state.SkipWithError("save failed");
  }
}

void BM_List(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = vault_list(f.dir, f.guard);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Delete(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto item = vault_save(f.dir, f.guard, "https://gone.example", "victim", SecretText("pw"));
    state.ResumeTiming();
    if (!item || !vault_delete(f.dir, f.guard, item->id)) state.SkipWithError("delete failed");
  }
}

BENCHMARK(BM_Save)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
