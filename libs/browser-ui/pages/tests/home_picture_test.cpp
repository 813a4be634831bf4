// The own picture's import: the stored file's format read back marker by
// marker, the size table, alpha, the outcomes and their messages, and that
// a failed or concurrent import never destroys the stored picture.
#include "kelvarin/ui/pages/home_picture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <png.h>

#include "kelvarin/base/files.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::ui {
namespace {

namespace fs = std::filesystem;

// Red ramps with x and green with y while blue stays at 90, so a pixel's colour tells its position
// and a crop, flip or bad scale shows up. In a 64 x 64 picture the last pixel is (63 * 255 / 63,
// 63 * 255 / 63, 90) = (255, 255, 90).
RgbaImage gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // The divisor is kept at 1 or more, as a side of one pixel would otherwise divide by zero.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      p[2] = 90;
      p[3] = alpha;
    }
  return img;
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and can
// be imported on the next line.
void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string png_of(const RgbaImage& img) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = img.width;
  image.height = img.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size needed; the next call with the same
  // arguments does the writing. The row stride of 0 means tightly packed rows.
  png_image_write_to_memory(&image, nullptr, &size, 0, img.rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, img.rgba.data(), 0, nullptr);
  // The second call leaves the number of bytes really written in size, so the string ends where
  // the PNG does.
  out.resize(size);
  return out;
}

// The segments of a JPEG up to the first scan: marker and payload.
std::vector<std::pair<std::uint8_t, std::string>> segments(std::string_view jpeg) {
  std::vector<std::pair<std::uint8_t, std::string>> out;
  // Skips the two bytes of the start marker, which has no length field.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
    const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
    // The length is big-endian and counts its own two bytes. A length of 16 therefore means 14
    // payload bytes from at + 4, and the next marker at at + 18.
    const std::size_t len = (static_cast<std::uint8_t>(jpeg[at + 2]) << 8) | static_cast<std::uint8_t>(jpeg[at + 3]);
    out.emplace_back(marker, std::string(jpeg.substr(at + 4, len - 2)));
    // Entropy-coded data follows the scan header without a length of its own, so the walk cannot
    // go on past it.
    if (marker == 0xDA) break;
    at += 2 + len;
  }
  return out;
}

// Maps a position in the stored order to its index in row order: the third stored entry,
// kZigzag[2], is 8, the first cell of the second row. The tables below are in row order, a JPEG
// file's are not.
constexpr std::array<int, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row) order.
constexpr std::array<int, 64> kLuminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

TEST(HomePictureFormat, StoredFileIsABaselineJfifJpegWithTheQuality88TablesAndNoSubsampling) {
  kelvarin::testing::TempDir dir;
  write(dir.path() / "p.png", png_of(gradient(300, 200)));
  ASSERT_TRUE(import_home_picture(dir.path() / "profile", dir.path() / "p.png"));
  auto bytes = base::read_file(dir.path() / "profile" / kHomePictureFile);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(bytes->starts_with("\xFF\xD8"));
  bool jfif = false, sof0 = false;
  std::map<int, std::string> dqt;
  for (const auto& [marker, payload] : segments(*bytes)) {
    // The view is given its length because the identifier includes the closing zero, which a plain
    // literal would lose.
    if (marker == 0xE0) jfif = payload.starts_with(std::string_view("JFIF\0", 5));
    EXPECT_NE(marker, 0xC2) << "progressive";
    EXPECT_NE(marker, 0xC1) << "extended";
    if (marker == 0xDB) {
      // One segment may carry several tables, each an id byte and 64 one-byte entries, hence steps
      // of 65. The low four bits of the id byte are the table's number.
      for (std::size_t at = 0; at + 65 <= payload.size(); at += 65)
        dqt[payload[at] & 0x0F] = payload.substr(at + 1, 64);
    }
    if (marker == 0xC0) {
      sof0 = true;
      // Six fixed bytes, then three for each of the three components, 15 in all. The reads below
      // rely on that size.
      ASSERT_EQ(payload.size(), 6u + 3 * 3);
      EXPECT_EQ(static_cast<std::uint8_t>(payload[0]), 8);  // bits per sample
      // Height comes before width in this header. The width of 300 is stored as 1 and 44, since 1
      // * 256 + 44 = 300.
      EXPECT_EQ((static_cast<std::uint8_t>(payload[1]) << 8) | static_cast<std::uint8_t>(payload[2]), 200);
      EXPECT_EQ((static_cast<std::uint8_t>(payload[3]) << 8) | static_cast<std::uint8_t>(payload[4]), 300);
      EXPECT_EQ(payload[5], 3);
      // The middle byte of a component holds its horizontal and vertical sampling factors. 0x11
      // for all three means colour is stored at the same resolution as brightness.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<std::uint8_t>(payload[6 + 3 * c + 1]), 0x11) << c;
    }
  }
  EXPECT_TRUE(jfif);
  EXPECT_TRUE(sof0);
  ASSERT_EQ(dqt.size(), 2u);
  for (int k = 0; k < 64; ++k) {
    const int natural = kZigzag[static_cast<std::size_t>(k)];
    // Quality 88 scales the standard tables by 200 - 2 * 88 = 24 percent, rounded. The first entry
    // becomes (16 * 24 + 50) / 100 = 4, and the smallest, 10, becomes 2.
    EXPECT_EQ(static_cast<std::uint8_t>(dqt[0][k]), std::max(1, (kLuminance[natural] * 24 + 50) / 100)) << k;
    EXPECT_EQ(static_cast<std::uint8_t>(dqt[1][k]), std::max(1, (kChrominance[natural] * 24 + 50) / 100)) << k;
  }
}

TEST(HomePictureSize, FitsWithinTheBoundsAndNeverGrows) {
  struct Case {
    PictureSize from, to;
  };
  // The tighter side sets the scale: 4000 x 1000 shrinks by 0.64 to 2560 x 640. For 100000 x 1 the
  // height would come to 0.0256 and is held at 1. For 2561 x 1600 it comes to 1599.4, which rounds
  // to 1599.
  for (const Case c : {Case{{5120, 3200}, {2560, 1600}}, Case{{4000, 1000}, {2560, 640}},
                       Case{{1000, 4000}, {400, 1600}}, Case{{2560, 1600}, {2560, 1600}}, Case{{800, 600}, {800, 600}},
                       Case{{100000, 1}, {2560, 1}}, Case{{2561, 1600}, {2560, 1599}}}) {
    EXPECT_EQ(fit_within(c.from, kHomePictureBounds), c.to) << c.from.width << "x" << c.from.height;
  }
}

TEST(HomePictureSize, TheDecoderShrinksToTheNearestEighthAboveTheTarget) {
  struct Case {
    PictureSize full, at_least;
    int eighths;
  };
  // The answer is the smallest number of eighths at which neither side falls below the target. For
  // 6000 x 4000, 3/8 gives a width of 2250, under 2400, so 4/8 is taken. For 20000 x 100, 1/8
  // gives 2500, under 2560, so it is 2. The height of 1 in the last case still counts as 1 at 1/8,
  // because scaled sides round up.
  for (const Case c :
       {Case{{6000, 4000}, {2400, 1600}, 4}, Case{{5120, 3200}, {2560, 1600}, 4}, Case{{3000, 2000}, {2400, 1600}, 7},
        Case{{2561, 1600}, {2560, 1599}, 8}, Case{{800, 600}, {800, 600}, 8}, Case{{20000, 100}, {2560, 13}, 2},
        Case{{16001, 9}, {2560, 1}, 2}, Case{{100000, 1}, {2560, 1}, 1}}) {
    EXPECT_EQ(jpeg_scale_eighths(c.full, c.at_least), c.eighths) << c.full.width << "x" << c.full.height;
  }
}

TEST(HomePictureImport, ShrinkingInTheDecoderKeepsThePicture) {
  // 3000 x 2000 decodes at 7/8 (2625 x 1750) and is filtered to 2400 x
  // 1600: the result must match filtering the full decode.
  kelvarin::testing::TempDir dir;
  auto photo = encode_baseline_jpeg(gradient(3000, 2000), 92);
  ASSERT_TRUE(photo);
  auto shrunk = decode_jpeg_at_least(*photo, {2400, 1600});
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->width, 2625u);
  EXPECT_EQ(shrunk->height, 1750u);

  write(dir.path() / "photo.jpeg", *photo);
  ASSERT_TRUE(import_home_picture(dir.path(), dir.path() / "photo.jpeg"));
  auto stored = decode_picture(*base::read_file(dir.path() / kHomePictureFile), PictureFormat::Jpeg);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->width, 2400u);
  ASSERT_EQ(stored->height, 1600u);
  // The same photo decoded in full and filtered once. It is not encoded again, so the limits below
  // must also leave room for the loss of storing the imported picture as JPEG.
  const RgbaImage reference = scale_triangle(*decode_picture(*photo, PictureFormat::Jpeg), {2400, 1600});
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < stored->rgba.size(); ++i) {
    // Every fourth byte is alpha, which JPEG does not store. It is left out here and in the
    // divisor of the mean: 2400 * 1600 * 3 = 11520000 colour bytes.
    if (i % 4 == 3) continue;
    const int d = std::abs(stored->rgba[i] - reference.rgba[i]);
    total += d;
    worst = std::max(worst, d);
  }
  EXPECT_LT(total / (stored->rgba.size() * 3 / 4), 1.5) << "mean difference";
  EXPECT_LT(worst, 24);
}

TEST(HomePictureImport, LargePictureIsScaledAndTransparentPixelsKeepTheirColour) {
  kelvarin::testing::TempDir dir;
  auto big = encode_baseline_jpeg(gradient(5120, 3200), 80);
  ASSERT_TRUE(big);
  // The upper-case extension is part of the test: the import has to accept it like a lower-case
  // one.
  write(dir.path() / "big.JPG", *big);
  ASSERT_TRUE(import_home_picture(dir.path(), dir.path() / "big.JPG"));
  auto info = read_jpeg_info(*base::read_file(dir.path() / kHomePictureFile));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 2560u);
  EXPECT_EQ(info->height, 1600u);

  RgbaImage clear = gradient(64, 64, 0);
  write(dir.path() / "clear.png", png_of(clear));
  ASSERT_TRUE(import_home_picture(dir.path(), dir.path() / "clear.png"));
  auto back = decode_picture(*base::read_file(dir.path() / kHomePictureFile), PictureFormat::Jpeg);
  ASSERT_TRUE(back);
  const std::uint8_t* corner = &back->rgba[(63 * 64 + 63) * 4];  // (255, 255, 90) under alpha 0
  // Blending the clear pixel onto black would pull red and green down to 0, and blending onto
  // white would push blue up to 255. The margins allow for JPEG loss.
  EXPECT_GT(corner[0], 240);
  EXPECT_GT(corner[1], 240);
  EXPECT_NEAR(corner[2], 90, 12);
}

TEST(HomePictureImport, FailuresNameTheirCauseAndKeepTheStoredPicture) {
  kelvarin::testing::TempDir dir;
  write(dir.path() / "good.png", png_of(gradient(40, 30)));
  ASSERT_TRUE(import_home_picture(dir.path(), dir.path() / "good.png"));
  // The whole file is kept, so the comparison after the failures also notices a picture that was
  // rewritten with the same content but other bytes.
  const std::string before = *base::read_file(dir.path() / kHomePictureFile);
  // JPEG bytes under a PNG name, an unknown extension, a missing file.
  write(dir.path() / "photo.png", *encode_baseline_jpeg(gradient(8, 8), 80));
  write(dir.path() / "photo.tiff", "II*\0");
  for (const char* name : {"photo.png", "photo.tiff", "missing.jpg"}) {
    auto failed = import_home_picture(dir.path(), dir.path() / name);
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error(), "That picture could not be opened.") << name;
  }
  EXPECT_EQ(*base::read_file(dir.path() / kHomePictureFile), before);
  // A folder that cannot be written: the system's text, not the decode one.
  if (geteuid() != 0) {
    fs::create_directories(dir.path() / "locked");
    // Mode 0500 lets the folder be listed and entered but not written. Root is not held back by
    // these bits, which is why this part is skipped for it.
    chmod((dir.path() / "locked").c_str(), 0500);
    auto failed = import_home_picture(dir.path() / "locked", dir.path() / "good.png");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error(), "That picture could not be opened.");
  }
  // A plain file stands where the folder is needed. Unlike the mode bits this stops root as well,
  // so a storage failure is tested under any user.
  write(dir.path() / "blocker", "a file where the profile folder should be");
  auto failed = import_home_picture(dir.path() / "blocker", dir.path() / "good.png");
  ASSERT_FALSE(failed);
  // The system's wording varies, so the test only asks that it is not the decode message and not
  // empty.
  EXPECT_NE(failed.error(), "That picture could not be opened.");
  EXPECT_FALSE(failed.error().empty());
}

TEST(HomePictureImport, ConcurrentImportsLeaveOneWholePicture) {
  kelvarin::testing::TempDir dir;
  write(dir.path() / "a.png", png_of(gradient(900, 600)));
  write(dir.path() / "b.jpg", *encode_baseline_jpeg(gradient(700, 700), 80));
  std::vector<std::thread> workers;
  // Odd workers import the PNG and even ones the JPEG, so two sources compete for one stored file.
  // The index is captured by value, because the loop changes it while the threads run.
  for (int i = 0; i < 6; ++i)
    workers.emplace_back(
        [&, i] { EXPECT_TRUE(import_home_picture(dir.path(), dir.path() / (i % 2 ? "a.png" : "b.jpg"))); });
  for (auto& t : workers) t.join();
  auto info = read_jpeg_info(*base::read_file(dir.path() / kHomePictureFile));
  ASSERT_TRUE(info);
  // Either import may finish last, but the size must belong to one source; a mixture such as 900 x
  // 700 fails.
  EXPECT_TRUE((info->width == 900 && info->height == 600) || (info->width == 700 && info->height == 700));
  // An intact header does not prove that the pixel data behind it is whole, so the picture is
  // decoded too.
  EXPECT_TRUE(decode_picture(*base::read_file(dir.path() / kHomePictureFile), PictureFormat::Jpeg));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // The three are a.png, b.jpg and the stored picture, so a temporary file left by a worker would
  // raise the count.
  EXPECT_EQ(files, 3u);  // no sibling left behind
}

TEST(HomePictureWorker, OutcomesReachTheSlot) {
  kelvarin::testing::TempDir dir;
  write(dir.path() / "p.gif", "not a gif");
  struct Case {
    std::optional<fs::path> folder;
    std::optional<fs::path> chosen;  // none: cancelled
    // No value means that the slot must stay empty, as after a cancelled choice.
    std::optional<ui::HomePictureOutcome> outcome;
  };
  const Case cases[] = {
      {std::nullopt, dir.path() / "p.gif",
       ui::HomePictureOutcome{false, "There is no profile folder to keep the picture in."}},
      {dir.path(), std::nullopt, std::nullopt},
      {dir.path(), dir.path() / "p.gif", ui::HomePictureOutcome{false, "That picture could not be opened."}},
  };
  for (const Case& c : cases) {
    auto slot = std::make_shared<ui::HomePictureSlot>();
    bool asked = false;
    // The slot is read right after this call, so the test relies on the choice and the import
    // being finished when it returns.
    choose_home_picture(c.folder, slot, [&]() -> std::expected<std::optional<fs::path>, std::string> {
      asked = true;
      return c.chosen;
    });
    // A missing folder has to be noticed before the chooser runs, so that nobody picks a picture
    // that cannot be kept.
    EXPECT_EQ(asked, c.folder.has_value());
    auto got = take_home_picture_outcome(*slot);
    ASSERT_EQ(got.has_value(), c.outcome.has_value());
    if (got) {
      EXPECT_EQ(got->success, c.outcome->success);
      EXPECT_EQ(got->message, c.outcome->message);
    }
  }
}

}  // namespace
}  // namespace kelvarin::ui
