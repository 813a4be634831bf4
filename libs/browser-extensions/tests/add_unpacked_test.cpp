// Adding an unpacked extension from a folder, and the folder copy.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fixture.h"
#include "kelvarin/extensions/add_unpacked.h"
#include "kelvarin/extensions/extension_files.h"
#include "kelvarin/extensions/manifest.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

// Exercises adding an unpacked extension against real folders, links, FIFOs, sockets and a killed
// process. Each test gets its own temporary directory with a store below it, builds a source
// folder there, adds it, and then looks at the returned id or message, the records and what lies
// on disk. The members depend on their order of declaration: the root is made from the temporary
// directory, and the store is loaded from the root. Loading doesn't create the root, so a test can
// tell whether a refused folder left anything behind.
class AddUnpacked : public ::testing::Test {
 protected:
  kelvarin::testing::TempDir temp{"kelvarin-add"};
  fs::path root = temp.path() / "profile" / "extensions";
  ExtensionStore store = load_extension_store(root);
};

TEST_F(AddUnpacked, FoldersItRefuses) {
  // An empty `manifest` means that no file is written at all. The theme and app cases state
  // version 3, so their version can't be the reason for the refusal, and "theme": null shows that
  // being present is enough. "[3]" and "{}" are valid JSON, so they get as far as the version
  // check.
  struct Case {
    std::optional<std::string> manifest;
    std::string error;
  } cases[] = {
      {std::nullopt, "That folder has no readable manifest.json."},
      {"{\"manifest_version\":", "That folder has no readable manifest.json."},
      {R"({"manifest_version":3,"theme":null})", "Themes and apps can’t be imported."},
      {R"({"manifest_version":3,"app":{}})", "Themes and apps can’t be imported."},
      {"[3]", "Chromium 154 only runs Manifest V3 extensions."},
      {"{}", "Chromium 154 only runs Manifest V3 extensions."},
      {R"({"manifest_version":"3"})", "Chromium 154 only runs Manifest V3 extensions."},
      {R"({"manifest_version":3.0})", "Chromium 154 only runs Manifest V3 extensions."},
      {R"({"manifest_version":-3})", "Chromium 154 only runs Manifest V3 extensions."},
      {R"({"manifest_version":2})", "Chromium 154 only runs Manifest V3 extensions."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own folder, so nothing carries over from the one before.
    fs::path source = temp.path() / ("src" + std::to_string(n++));
    fs::create_directories(source);
    if (c.manifest) put(source / "manifest.json", *c.manifest);
    auto added = add_unpacked_extension(store, source);
    ASSERT_FALSE(added.has_value()) << source;
    EXPECT_EQ(added.error(), c.error) << (c.manifest ? *c.manifest : "none");
  }
  EXPECT_TRUE(store.records.empty());
  // The root was never created, so these refusals come before anything is written.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(AddUnpacked, AKeyGivesChromiumsIdAndAddingAgainReplacesTheCopy) {
  const fs::path source = temp.path() / "keyed";
  put(source / "manifest.json", R"({"manifest_version":3,"name":"K","key":"MIIBIvv/"})");
  put(source / "old.js", "1");
  auto first = add_unpacked_extension(store, source);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The id comes from the key, so the path passed here has no influence on it.
  EXPECT_EQ(*first, chromium_extension_id(source, "MIIBIvv/"));
  fs::remove(source / "old.js");
  put(source / "new.js", "2");
  // Switched off by hand to show that adding again switches it back on.
  store.records[0].enabled = false;
  auto second = add_unpacked_extension(store, source);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  ASSERT_EQ(store.records.size(), 1u);
  EXPECT_TRUE(store.records[0].enabled);
  // The old copy is replaced and not merged with: a file gone from the source is gone from the
  // copy.
  EXPECT_FALSE(fs::exists(root / *first / "old.js"));
  EXPECT_EQ(slurp(root / *first / "new.js"), "2");
  // Loads from disk, so the single record was saved and not just held in memory.
  EXPECT_EQ(load_extension_store(root).records.size(), 1u);
}

TEST_F(AddUnpacked, WithoutAKeyTheIdComesFromTheFolderNameAndTheRecordCount) {
  const fs::path source = temp.path() / "My Ext-1";
  put(source / "manifest.json", R"({"manifest_version":3,"name":"Mine"})");
  // Three made-up records without folders; for the id, just their number matters.
  store.records = {{std::string(32, 'k'), false}, {std::string(32, 'l'), false}, {std::string(32, 'm'), false}};
  auto first = add_unpacked_extension(store, source);
  ASSERT_TRUE(first.has_value());
  // "My Ext-1" loses its space and dash to become "MyExt1", then come the record count 3 and the
  // attempt 0: "MyExt13/0".
  EXPECT_EQ(*first, extension_id_from_bytes("MyExt13/0"));
  auto second = add_unpacked_extension(store, source);
  ASSERT_TRUE(second.has_value());
  // The first add raised the count to 4, so the same folder gets a second id and a second record
  // instead of replacing its copy.
  EXPECT_EQ(*second, extension_id_from_bytes("MyExt14/0"));
  EXPECT_EQ(store.records.size(), 5u);

  // A taken candidate moves on to the next number.
  fs::create_directories(root / extension_id_from_bytes("MyExt15/0"));
  EXPECT_EQ(add_unpacked_extension(store, source).value(), extension_id_from_bytes("MyExt15/1"));
  // A trailing slash still names the folder.
  EXPECT_EQ(prepare_unpacked_extension(root, 9, {}, source.string() + "/").value(),
            extension_id_from_bytes("MyExt19/0"));
}

TEST_F(AddUnpacked, TheCopyTakesOnlyFoldersAndRegularFiles) {
  const fs::path source = temp.path() / "src";
  put(source / "manifest.json", R"({"manifest_version":3})");
  put(source / "js" / "a.js", "a");
  // Lies outside the source, so its text could reach the copy only through one of the links.
  put(temp.path() / "private.txt", "user file");
  fs::create_symlink(temp.path() / "private.txt", source / "link.txt");
  fs::create_directory_symlink(temp.path(), source / "linkdir");
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
  // A socket file appears on bind, so the socket must be created and bound even though nothing
  // connects to it.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (source / "sock").string();
  // The address was zeroed and one byte is held back, so the path stays terminated.
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const fs::path copy = temp.path() / "copy";
  auto copied = copy_folder_recursive(source, copy);
  // copy_folder_recursive skips what it can't take and still reports success, so on its own it
  // gives no hint that anything is missing.
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(slurp(copy / "js" / "a.js"), "a");
  EXPECT_TRUE(fs::is_regular_file(copy / "manifest.json"));
  // symlink_status, since plain exists follows a link and would miss a copied one whose target is
  // gone.
  for (const char* skipped : {"link.txt", "linkdir", "pipe", "sock"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / skipped))) << skipped;

  // So a folder holding any of them is refused rather than copied short.
  auto added = add_unpacked_extension(store, source);
  ::close(sock);
  // The copy above succeeded on this same folder, so it is the check before copying that refuses
  // it.
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(store.records.empty());
}

TEST_F(AddUnpacked, AFolderChromiumWouldNotRunIsRefusedNamingTheFile) {
  put(temp.path() / "elsewhere.js", "secret");
  // `make` adds the offending entry after the common files are in place, and is null where a
  // missing file is the whole point. Each case has a single fault, because the message names the
  // first one found.
  struct Case {
    std::string manifest;
    std::function<void(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {R"({"manifest_version":3,"name":"Linked","content_scripts":[{"matches":["<all_urls>"],"js":["c.js"]}]})",
       [&](const fs::path& f) { fs::create_symlink(temp.path() / "elsewhere.js", f / "c.js"); },
       "Linked was not loaded: c.js is a link. Put the file itself in the folder."},
      {R"({"manifest_version":3,"name":"Deep"})",
       [&](const fs::path& f) { fs::create_directory_symlink(temp.path(), f / "lib" / "up"); },
       "Deep was not loaded: lib/up is a link. Put the file itself in the folder."},
      {R"({"manifest_version":3,"name":"Piped"})",
       [&](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "p").c_str(), 0600), 0); },
       "Piped was not loaded: p is not a regular file."},
      {R"({"manifest_version":3,"name":"Script","content_scripts":[{"matches":["<all_urls>"],"js":["here.js","gone.js"]}]})",
       nullptr, "Script was not loaded: its manifest names gone.js, which is not in its folder."},
      {R"({"manifest_version":3,"name":"Worker","background":{"service_worker":"/sw.js"}})", nullptr,
       "Worker was not loaded: its manifest names sw.js, which is not in its folder."},
      {R"({"manifest_version":3,"name":"Styled","content_scripts":[{"matches":["<all_urls>"],"css":["s.css"]}]})",
       nullptr, "Styled was not loaded: its manifest names s.css, which is not in its folder."},
      {R"({"manifest_version":3,"name":"Pictured","icons":{"16":"here.js","48":"i/48.png"}})", nullptr,
       "Pictured was not loaded: its manifest names i/48.png, which is not in its folder."},
      {R"({"manifest_version":3,"action":{"default_popup":"pop.html?x=1"}})", nullptr,
       "The extension was not loaded: its manifest names pop.html, which is not in its folder."},
      {R"({"manifest_version":3,"name":"Rules","declarative_net_request":{"rule_resources":[{"path":"r.json"}]}})",
       nullptr, "Rules was not loaded: its manifest names r.json, which is not in its folder."},
      {R"({"manifest_version":3,"name":"Out","options_page":"../elsewhere.js"})", nullptr,
       "Out was not loaded: its manifest names ../elsewhere.js, which is outside its folder."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path source = temp.path() / ("src" + std::to_string(n++));
    put(source / "manifest.json", c.manifest);
    // here.js exists in every case, so where a manifest names it beside a missing file, the
    // message has to pick out the missing one.
    put(source / "here.js", "1");
    // Must exist before `make` runs, as one case puts its link inside it.
    fs::create_directories(source / "lib");
    if (c.make) c.make(source);
    auto added = add_unpacked_extension(store, source);
    ASSERT_FALSE(added.has_value()) << c.manifest;
    EXPECT_EQ(added.error(), c.error);
  }
  EXPECT_TRUE(store.records.empty());
  // The root may have been created by then, but no partial copy may remain in it.
  EXPECT_TRUE(!fs::exists(root) || fs::is_empty(root));

  // Every named file there (an empty popup names none): it loads.
  const fs::path whole = temp.path() / "whole";
  // The counterpart to the refusals: the same kinds of members with their files present, so the
  // checks don't simply refuse everything.
  put(whole / "manifest.json", R"({"manifest_version":3,"name":"Whole","background":{"service_worker":"sw.js"},
        "action":{"default_popup":""},"content_scripts":[{"matches":["<all_urls>"],"js":["js/c.js"]}]})");
  put(whole / "sw.js", "1");
  put(whole / "js" / "c.js", "1");
  EXPECT_TRUE(add_unpacked_extension(store, whole).has_value());
}

TEST_F(AddUnpacked, ACopyCutOffByAKillIsSweptAtTheNextStart) {
  // Large enough that the copy is still under way when the kill comes: a
  // sparse file reads fast and writes for a while.
  const fs::path source = temp.path() / "big";
  put(source / "manifest.json", R"({"manifest_version":3,"name":"Big"})");
  { std::ofstream(source / "rules.bin", std::ios::binary); }
  // 8 << 30 is 8 GiB in length, while the sparse source takes up almost no disk space.
  fs::resize_file(source / "rules.bin", std::uintmax_t{8} << 30);
  fs::create_directories(root);
  // The copy runs in a child process so that it can be killed for real, with no cleanup code
  // getting a chance to run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit, which runs no destructors; a normal exit could delete the
    // temporary directory the parent is still using.
    auto added = add_unpacked_extension(store, source);
    ::_exit(added ? 0 : 1);
  }
  // Wait for bytes of the big file in the copy, wherever it is made.
  auto copying = [&] {
    // The tree changes while it is being walked, so an error just means not yet, and the caller
    // looks again.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename() == "rules.bin" && fs::file_size(it->path(), ec) > 0 && !ec) return true;
    return false;
  };
  int status = 0;
  bool ended = false;
  while (!copying()) {
    // Without this check a child that finished or failed early would leave the loop waiting for a
    // file that may not come. It also collects the child, hence no second wait below.
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    ::usleep(200);
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // If the child ended by itself there was no cut-off copy, and the rest would prove nothing.
  ASSERT_FALSE(ended) << "the copy finished before it could be cut off";

  // Stands in for the next start: loading is what sweeps the leftovers.
  ExtensionStore next = load_extension_store(root);
  EXPECT_TRUE(next.records.empty());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
  // gtest evaluates the streamed text only on failure, so front isn't called on an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(AddUnpacked, ASourceOverlappingTheStoreIsRefused) {
  put(root / std::string(32, 'a') / "manifest.json", R"({"manifest_version":3})");
  // The source is a folder inside the store.
  auto inside = add_unpacked_extension(store, root / std::string(32, 'a'));
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error(), "That folder overlaps the browser's own extension folder.");
  // The other way round: the source contains the store, so a copy would take in the folder it is
  // being written to.
  put(temp.path() / "profile" / "manifest.json", R"({"manifest_version":3})");
  EXPECT_FALSE(add_unpacked_extension(store, temp.path() / "profile").has_value());
  EXPECT_TRUE(store.records.empty());
}

TEST_F(AddUnpacked, AFailedCopyLeavesThePartAndNoRecord) {
  const fs::path source = temp.path() / "src";
  put(source / "manifest.json", R"({"manifest_version":3,"name":"Half"})");
  put(source / "z" / "file", "x");
  // prepare_unpacked_extension makes the copy and returns its id but adds no record, which is why
  // the records are still empty at the end.
  auto id = prepare_unpacked_extension(root, 0, {}, source);
  ASSERT_TRUE(id.has_value());
  // Make the same target unwritable for a second copy: a file where the
  // folder "z" must go.
  fs::remove_all(root / *id);
  // A regular file named "z" blocks the folder of that name, and unlike a permission bit it also
  // stops a test run as root.
  put(root / *id / "z", "in the way");
  auto failed = copy_folder_recursive(source, root / *id);
  EXPECT_FALSE(failed.has_value());
  EXPECT_TRUE(store.records.empty());
}

TEST_F(AddUnpacked, AKeyThatNamesAnInstalledExtensionOfAnotherFolderIsRefused) {
  // Both manifests carry this key, so both folders lead to the same id, whatever their paths.
  const std::string key = "MIIBIvv/";
  const fs::path first = temp.path() / "first", other = temp.path() / "other";
  put(first / "manifest.json", R"({"manifest_version":3,"name":"First","key":"MIIBIvv/"})");
  put(other / "manifest.json", R"({"manifest_version":3,"name":"Impostor","key":"MIIBIvv/"})");
  const std::string id = add_unpacked_extension(store, first).value();

  auto refused = add_unpacked_extension(store, other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Impostor has the same id as the installed First, which came from another folder. Remove that one first "
            "to load this one.");
  // The refused folder must not have touched the installed copy, so its name is read back from
  // disk.
  EXPECT_EQ(localized_manifest_string(read_manifest(root / id).value(), "name"), "First");
  ASSERT_EQ(store.records.size(), 1u);

  // The same folder written another way is the same folder: it reloads.
  EXPECT_EQ(add_unpacked_extension(store, first.string() + "/./").value(), id);
  // Once the installed one is removed, the other folder takes the id.
  ASSERT_TRUE(remove_extension(store, id).has_value());
  // The note beside the copy records where it came from. It has to go with the extension, or the
  // other folder would still be refused below.
  EXPECT_FALSE(fs::exists(source_note_path(root, id)));
  EXPECT_EQ(add_unpacked_extension(store, other).value(), id);
  EXPECT_EQ(localized_manifest_string(read_manifest(root / id).value(), "name"), "Impostor");
}

TEST_F(AddUnpacked, AManifestThatIsAFifoALinkOrTooLargeBlocksNothing) {
  const fs::path fifo = temp.path() / "fifo", link = temp.path() / "link", big = temp.path() / "big";
  fs::create_directories(fifo);
  // Nothing ever opens this FIFO for writing.
  ASSERT_EQ(::mkfifo((fifo / "manifest.json").c_str(), 0600), 0);
  put(temp.path() / "real.json", R"({"manifest_version":3})");
  fs::create_directories(link);
  // The target is a valid manifest, so the link alone is the reason for the refusal.
  fs::create_symlink(temp.path() / "real.json", link / "manifest.json");
  // The padding alone is as long as the limit, so the text around it pushes the file over. It is
  // otherwise valid JSON with version 3.
  put(big / "manifest.json", R"({"manifest_version":3,"pad":")" + std::string(kMaxManifestBytes, 'x') + "\"}");
  // A FIFO without a writer would hold a blocking open forever; the test
  // itself would hang on the old code.
  for (const fs::path& source : {fifo, link, big}) {
    auto added = add_unpacked_extension(store, source);
    ASSERT_FALSE(added.has_value()) << source;
    // All three get the message for a missing manifest, because read_manifest gives one empty
    // result for every kind of failure.
    EXPECT_EQ(added.error(), "That folder has no readable manifest.json.") << source;
  }
  EXPECT_TRUE(store.records.empty());
}

}  // namespace
}  // namespace kelvarin::extensions
