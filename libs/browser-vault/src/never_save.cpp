// The never-save list: sites (kept only as digests) for which the browser no
// longer offers to save a password.

#include <cerrno>
#include <cstdio>

#include "file_io.h"
#include "kelvarin/vault/vault_ops.h"
#include "secret_json.h"

namespace kelvarin::vault {
namespace {

std::string never_save_string(std::string_view site) {
  auto digest = site_digest(site);
  return hex_prefix(digest, 16);
}

// Nothing when the file is missing; an empty optional list when it is there
// but does not read as an array of strings.
struct ListFile {
  bool present = false;
  bool readable = false;
  std::vector<std::string> sites{};
};

ListFile read_list(const std::filesystem::path& vault_dir) {
  ListFile list;
  auto file = io::read_private_file(vault_dir / "never-save.json");
  if (!file) {
    list.present = file.error().err != ENOENT;
    return list;
  }
  list.present = true;
  json::Reader reader(*file);
  std::vector<std::string> sites;
  SecretText text;
  bool ok = reader.read_array([&] {
    if (!reader.read_string(text)) return false;
    sites.emplace_back(text.view());
    return true;
  });
  if (ok && reader.at_end()) {
    list.readable = true;
    list.sites = std::move(sites);
  }
  return list;
}

}  // namespace

base::Sha256Digest site_digest(std::string_view bytes) { return base::sha256(bytes); }

std::vector<std::string> read_never_save(const std::filesystem::path& vault_dir) { return read_list(vault_dir).sites; }

bool is_never_save_site(const std::filesystem::path& vault_dir, std::string_view site) {
  auto wanted = never_save_string(site);
  for (const auto& s : read_never_save(vault_dir))
    if (s == wanted) return true;
  return false;
}

std::expected<void, VaultError> never_save_site(const std::filesystem::path& vault_dir, std::string_view site) {
  auto list = read_list(vault_dir);
  auto wanted = never_save_string(site);
  if (std::find(list.sites.begin(), list.sites.end(), wanted) == list.sites.end()) list.sites.push_back(wanted);
  if (auto made = io::make_private_folder(vault_dir); !made)
    return std::unexpected(VaultFileError{io::os_error_text(made.error())});
  if (list.present && !list.readable) {
    // Keep what we could not read: it may be the user's list in a form
    // this version does not know.
    auto path = vault_dir / "never-save.json";
    auto aside = vault_dir / "never-save.json.bad";
    if (std::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(VaultFileError{io::os_error_text(errno)});
  }
  SecretBytes text;
  text.push_back('[');
  for (std::size_t i = 0; i < list.sites.size(); ++i) {
    if (i > 0) text.push_back(',');
    json::write_string(text, list.sites[i]);
  }
  text.push_back(']');
  return write_file_atomically(vault_dir / "never-save.json", text);
}

}  // namespace kelvarin::vault
