/*
 * Checks how a captured picture is saved and how the diagnostics report is written as text. A
 * small two-coloured image goes through save_screenshot under each supported extension, and the
 * file is read back, matched against its format's leading bytes and decoded to see that the
 * colours are still on their sides. The report tests compare the printed text exactly, then parse
 * it again for the values.
 */
#include "frame/test_mode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <webp/decode.h>

#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app {
namespace {

// 4 x 3 with a red left half and a blue right half.
CapturedImage two_colours() {
  // Rows run from the top, four bytes a pixel, so the picture is 4 * 3 * 4 = 48 bytes. The halves
  // differ in red and blue, so a mirrored row or swapped channels would show.
  CapturedImage image{4, 3, {}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool left = x < 2;
      image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(left ? 230 : 10), 10,
                                           static_cast<std::uint8_t>(left ? 10 : 230), 255});
    }
  return image;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The decoded pixel's red and blue, whatever the format.
std::pair<int, int> red_blue_at(const std::string& bytes, int x, int y) {
  int w = 0, h = 0, n = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // stb_image does not read WebP, so that format goes through libwebp, and each buffer is released
  // by the library that made it.
  if (bytes.starts_with("RIFF")) {
    std::uint8_t* rgba = WebPDecodeRGBA(data, bytes.size(), &w, &h);
    std::pair<int, int> out{rgba[(y * w + x) * 4], rgba[(y * w + x) * 4 + 2]};
    WebPFree(rgba);
    return out;
  }
  std::size_t offset = 0;
  // An icon file starts with a 6 byte header and one 16 byte entry per image, so with a single
  // image the picture begins at 22.
  if (bytes.size() > 22 && bytes[0] == 0 && bytes[2] == 1) offset = 22;  // ICO: the PNG after the directory
  // Asking for four channels makes the index the same for every format: pixel (3, 1) of a 4 wide
  // picture starts at (1 * 4 + 3) * 4 = 28.
  unsigned char* rgba = stbi_load_from_memory(data + offset, static_cast<int>(bytes.size() - offset), &w, &h, &n, 4);
  if (!rgba) return {-1, -1};
  std::pair<int, int> out{rgba[(y * w + x) * 4], rgba[(y * w + x) * 4 + 2]};
  stbi_image_free(rgba);
  return out;
}

TEST(Screenshot, EachExtensionWritesItsFormatAndThePicture) {
  testing::TempDir dir;
  const struct {
    std::string name;
    std::string magic;
  } cases[] = {
      {"a.png", "\x89PNG"},
      {"b.APNG", "\x89PNG"},
      {"c.jpg", "\xFF\xD8\xFF"},
      {"d.JPEG", "\xFF\xD8\xFF"},
      {"e.jfif", "\xFF\xD8\xFF"},
      {"f.gif", "GIF8"},
      {"g.webp", "RIFF"},
      {"h.bmp", "BM"},
      {"i.ico", std::string("\0\0\1\0", 4)},
  };
  // The outer columns are sampled and the limits are wide, because JPEG is lossy and blurs colour
  // near the middle edge. The names in capitals show that the extension's case does not matter.
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    ASSERT_TRUE(save_screenshot(path.string(), two_colours())) << c.name;
    const std::string bytes = read_all(path);
    EXPECT_TRUE(bytes.starts_with(c.magic)) << c.name;
    const auto [left_red, left_blue] = red_blue_at(bytes, 0, 1);
    const auto [right_red, right_blue] = red_blue_at(bytes, 3, 1);
    ASSERT_GE(left_red, 0) << c.name << " did not decode";
    EXPECT_GT(left_red, 180) << c.name;
    EXPECT_LT(left_blue, 60) << c.name;
    EXPECT_GT(right_blue, 180) << c.name;
    EXPECT_LT(right_red, 60) << c.name;
  }
}

TEST(Screenshot, OtherNamesAndUnwritablePlacesFail) {
  testing::TempDir dir;
  // In the last name the dot belongs to the folder, so the file itself has no extension.
  for (const std::string name : {"shot.txt", "shot", "shot.tiff", "dir.png/shot"}) {
    EXPECT_FALSE(save_screenshot((dir.path() / name).string(), two_colours())) << name;
  }
  EXPECT_FALSE(save_screenshot((dir.path() / "missing" / "a.png").string(), two_colours()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "shot.txt"));
}

TEST(Diagnostics, KeysComeInTheirOrderPrettyPrinted) {
  DiagnosticsReport report;
  report.elapsed_seconds = 2.5;
  report.live_views = 1;
  report.rendered_frames = 7;
  // Keys are in alphabetical order, and empty or zero fields are still printed.
  EXPECT_EQ(diagnostics_text(report),
            "{\n  \"blocked_reasons\": {},\n  \"elapsed_seconds\": 2.5,\n  \"live_views\": 1,\n"
            "  \"load_line_visible\": false,\n  \"max_ui_frame_ms\": 0,\n  \"page_textures\": 0,\n"
            "  \"rendered_frames\": 7,\n  \"skipped_frame_copies\": 0\n}");
  report.blocked_reasons = {{"tracker", 3}, {"ad filter list", 2}};
  report.elapsed_seconds = 0.1;
  const auto json = nlohmann::json::parse(diagnostics_text(report));
  EXPECT_EQ(json["blocked_reasons"]["ad filter list"], 2);
  EXPECT_EQ(json["elapsed_seconds"].get<double>(), 0.1);
  // JSON has no infinity, so the library writes null and the report still parses.
  report.elapsed_seconds = std::numeric_limits<double>::infinity();
  EXPECT_NE(diagnostics_text(report).find("\"elapsed_seconds\": null"), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::app
