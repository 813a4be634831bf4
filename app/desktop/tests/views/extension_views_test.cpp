/*
 * Checks how extensions on disk become the rows and icon textures of the extension pages, and
 * which icon files are decoded at all. The window cases install extensions into the profile before
 * the app takes it over, then act on them and draw a frame, because the page data is rebuilt in a
 * frame and only after a change. The icon case needs no window and runs the decoder on files in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "app_test_support.h"
#include "views/extension_views.h"
#include "frame/frame_steps.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"

namespace kelvarin::app {
namespace {

namespace fs = std::filesystem;
using testing_support::install_extension;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

const std::string kAlpha(32, 'a'), kBroken(32, 'b');

// Replaces an existing file. The temporary stream closes at the end of the statement, so the bytes
// are written before the next line reads them.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ExtensionViews, RebuiltOnlyAfterAChangeWithIconsKeptByKey) {
  TestProfile profile;
  TestWindow window;
  core::Profile opened = profile.open();
  // Taken now because the profile is moved into the app below.
  const fs::path root = *opened.folder / "extensions";
  install_extension(*opened.folder, kAlpha, R"({"manifest_version":3,"name":"Alpha","icons":{"48":"icon.png"}})");
  install_extension(*opened.folder, kBroken,
                    R"({"manifest_version":3,"name":"Broken icon","icons":{"48":"icon.png"}})");
  ASSERT_TRUE(ui::write_png(root / kAlpha / "icon.png", 2, 2, std::vector<std::uint8_t>(16, 200)));
  // The file exists but cannot be decoded, so the extension must still be listed, only without an
  // icon.
  put(root / kBroken / "icon.png", "not a picture");
  auto app = create_app(std::move(opened), StartOptions{}, nullptr, without_engine());
  // Has the same id as the installed Alpha. With the id alone as key, one icon would replace the
  // other; the "c:" prefix keeps both.
  extensions::FoundExtension elsewhere;
  elsewhere.id = kAlpha;
  elsewhere.name = "Alpha elsewhere";
  elsewhere.icon = root / kAlpha / "icon.png";
  elsewhere.manifest_v3 = elsewhere.installed = true;
  app->extensions.found = {elsewhere};

  window.frame(*app);
  ASSERT_EQ(app->ui.pages.installed_extensions.size(), 2u);
  EXPECT_EQ(app->ui.pages.installed_extensions[0].name, "Alpha");
  ASSERT_EQ(app->extensions.icons.size(), 2u);  // the id and "c:" with it; the broken one has none
  EXPECT_TRUE(app->extensions.icons.contains("c:" + kAlpha));
  EXPECT_EQ(app->ui.pages.extension_icon_ids, app->extensions.icons);
  EXPECT_FALSE(app->ui.pages.extensions_restart_needed);
  // Kept to tell later whether the texture was reused or uploaded again.
  const ImTextureID alpha = app->extensions.icons.at(kAlpha);

  // An idle frame reads nothing: a manifest changed on disk shows only
  // after the next change the window makes.
  put(root / kAlpha / "manifest.json", R"({"manifest_version":3,"name":"Renamed","icons":{"48":"icon.png"}})");
  window.frame(*app);
  EXPECT_EQ(app->ui.pages.installed_extensions[0].name, "Alpha");

  // Removed (it was on, so a restart is needed): its icon goes, the other is kept.
  app->extensions.found.clear();
  handle_extension_action(*app, extension_action::RemoveExtension{kBroken});
  window.frame(*app);
  ASSERT_EQ(app->ui.pages.installed_extensions.size(), 1u);
  // The removal caused the reread, so the manifest edit that the idle frame ignored shows up now.
  EXPECT_EQ(app->ui.pages.installed_extensions[0].name, "Renamed");
  EXPECT_EQ(app->extensions.icons.at(kAlpha), alpha);
  EXPECT_FALSE(app->extensions.icons.contains("c:" + kAlpha));
  // Only the "c:" icon was dropped: Alpha keeps its texture and the removed extension never had
  // one.
  EXPECT_EQ(app->window.textures_to_free.size(), 1u);
  EXPECT_TRUE(app->ui.pages.extensions_restart_needed);
  EXPECT_FALSE(fs::exists(root / kBroken));
}

TEST(ExtensionViews, SwitchingOffAndOnAgainNeedsNoRestart) {
  TestProfile profile;
  TestWindow window;
  core::Profile opened = profile.open();
  install_extension(*opened.folder, kAlpha, R"({"manifest_version":3,"name":"Alpha"})");
  auto app = create_app(std::move(opened), StartOptions{}, nullptr, without_engine());
  handle_extension_action(*app, extension_action::SetExtensionEnabled{kAlpha, false});
  window.frame(*app);
  EXPECT_TRUE(app->ui.pages.extensions_restart_needed);
  EXPECT_FALSE(app->ui.pages.installed_extensions.at(0).enabled);
  // Read afresh from the folder, which shows that the switch was saved and not only held in
  // memory.
  EXPECT_FALSE(extensions::load_extension_store(*app->profile.folder / "extensions").records.at(0).enabled);
  handle_extension_action(*app, extension_action::SetExtensionEnabled{kAlpha, true});
  window.frame(*app);
  // The flag does not simply record that something changed: going back to the first state clears
  // it.
  EXPECT_FALSE(app->ui.pages.extensions_restart_needed);
}

TEST(ExtensionViews, APopupWithoutItsBrowserIsForgotten) {
  TestProfile profile;
  auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  app->extensions.popup = kAlpha;
  // No engine runs here, so no browser can belong to the recorded popup.
  keep_extension_popup_record(app->extensions, app->engine);
  EXPECT_FALSE(app->extensions.popup);
  EXPECT_FALSE(app->extensions.popup_shown);
}

// A grey PNG whose header claims `w` x `h`; only its signature and IHDR are real.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal holds zero bytes, at which a plain C string would end:
  // 8 bytes of signature, 4 of chunk length (13) and 4 of chunk type.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG numbers have their highest byte first: 20000 is 0x4E20 and is written as 00 00 4E 20.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  // Bit depth 8, colour type 0 (grey), then compression, filter and interlace methods, all 0. With
  // the two sizes this makes the 13 bytes announced above.
  s += std::string("\x08\x00\0\0\0", 5);
  s += std::string(4, '\0');  // CRC, not checked by the header read
  return s;
}

TEST(ExtensionIcons, DecodedOnlyWithinTheirBounds) {
  testing::TempDir dir{"kelvarin-icons"};
  const fs::path d = dir.path();
  ASSERT_TRUE(ui::write_png(d / "ok.png", 16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 90)));
  // 512 is the largest side allowed; the next file is one pixel wider and is refused.
  ASSERT_TRUE(ui::write_png(d / "edge.png", 512, 1, std::vector<std::uint8_t>(512 * 4, 90)));
  ASSERT_TRUE(ui::write_png(d / "wide.png", 513, 1, std::vector<std::uint8_t>(513 * 4, 90)));
  // Only 33 bytes long, yet as RGBA it would need 1.6 GB. The size error shows that the header is
  // judged before any pixels are decoded.
  put(d / "huge-claim.png", png_header(20000, 20000));
  // The header claims a small picture, so only the length of the file, 33 bytes over the limit,
  // can be the reason for refusal.
  put(d / "big-file.png", png_header(16, 16) + std::string(kMaxIconFileBytes, '\0'));
  put(d / "text.png", "not a picture");
  // A plain blocking open of a FIFO without a writer would wait forever, so the decoder has to
  // refuse it without hanging.
  ASSERT_EQ(::mkfifo((d / "fifo.png").c_str(), 0600), 0);
  // The target is a good picture, so the link itself must be what is refused.
  fs::create_symlink(d / "ok.png", d / "link.png");
  struct Case {
    const char* file;
    std::optional<std::string> error;  // none: decoded
  } cases[] = {
      {"ok.png", std::nullopt},
      {"edge.png", std::nullopt},
      {"wide.png", "The icon is larger than 512 x 512."},
      {"huge-claim.png", "The icon is larger than 512 x 512."},
      {"big-file.png", "The icon is too large."},
      {"text.png", "The icon is not a picture."},
      {"fifo.png", "The icon is not a regular file."},
      {"link.png", "The icon is a link."},
      {"missing.png", "The icon could not be opened: No such file or directory."},
  };
  for (const Case& c : cases) {
    auto icon = decode_extension_icon(d / c.file);
    if (!c.error) {
      ASSERT_TRUE(icon.has_value()) << c.file << ": " << icon.error();
      EXPECT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4) << c.file;
    } else {
      ASSERT_FALSE(icon.has_value()) << c.file;
      EXPECT_EQ(icon.error(), *c.error) << c.file;
    }
  }
}

}  // namespace
}  // namespace kelvarin::app
