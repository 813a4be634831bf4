// The folder Chromium is given to write in, and what it may keep there.
// Chromium's own stores of history, sessions, passwords and form entries
// are never used by the browser, which keeps its own, so they are turned
// off before Chromium starts and their leftovers removed; whatever else
// Chromium writes (its home, caches, temporary files) is kept inside the
// folder. It writes no crash dumps (they would hold the pages' addresses):
// a page's crash is the browser's to log. A private window's folder lives
// in memory and holds only Chromium's own start-up files (its pages run off
// the record); it is held by a lock while its window runs, and is removed by
// the next start when a crash left it behind. UI thread, before Chromium
// starts and after it has stopped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::cef::chromium {

// Turns off what Chromium must not keep (its history, sessions, password
// manager and form filling) in the profile of `user_data`, removes what
// earlier runs kept of them, and makes the home folder of
// confined_environment. False when the folder cannot be prepared.
bool prepare_user_data(const std::filesystem::path& user_data);

// Variables over ours for Chromium, so that nothing it keeps lands outside
// `user_data`: its home and the XDG folders are inside it. Its temporary
// files go to `temp`, a folder in memory: the socket Chromium makes there
// must have a short path.
std::vector<std::string> confined_environment(const std::filesystem::path& user_data,
                                              const std::filesystem::path& temp);

// A folder in memory for a private window's data, Chromium's temporary
// files or the private display's cookie: the user's runtime folder when
// there is one, else /dev/shm, else the temporary folder, else /tmp; the
// first whose path leaves room for Chromium's sockets below the folder.
// Held by a lock on the
// folder for as long as the object lives; dropping it removes the folder.
class PrivateFolder {
 public:
  static std::optional<PrivateFolder> make();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  ~PrivateFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// Where private folders are made.
std::filesystem::path private_folder_parent();

// Removes every private folder in `parent` whose window is gone (no process
// holds its lock): what a crash or a kill left behind.
void sweep_private_folders(const std::filesystem::path& parent);

}  // namespace kelvarin::cef::chromium
