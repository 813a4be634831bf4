/*
 * Supplies the small square picture shown for a site address, from a picture the user chose, an
 * earlier download or the site itself. Lookups try the custom file, then the automatic one, and go
 * to the network last. A download reads the page for icon links, ranks them, tries the best few
 * and keeps the first that decodes at a usable size. Every picture passes through the same scaling
 * and centring step before it is stored or returned, so stored files have one fixed size. Both
 * files of an address take their names from one key, which saving, lookup and removal must all
 * derive in the same way.
 */
#include "kelvarin/core/shortcut_icons.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numbers>

#include "icon_images.h"
#include "kelvarin/base/files.h"
#include "kelvarin/base/hash.h"
#include "kelvarin/base/http_client.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/core/site_permissions.h"

namespace fs = std::filesystem;

namespace kelvarin::core {

namespace {

constexpr std::string_view kPrivateWindow = "Icons cannot be saved in a private window.";
constexpr std::string_view kUnreadable = "Could not read that file.";
constexpr std::string_view kTooLarge = "That image is too large (8 MB at most).";
constexpr std::string_view kUnsupported = "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP).";
constexpr std::string_view kNoFolder = "No icon folder.";
constexpr std::string_view kFolderFailed = "Could not create the icon folder.";
constexpr std::string_view kSaveFailed = "Could not save the icon.";
constexpr std::string_view kNotAnAddress = "Not an address.";
constexpr std::string_view kNotWeb = "Only web addresses have icons.";
constexpr std::string_view kNoIcon = "No icon found for this site.";

// Applies to each request separately. A site lookup can make six of them: one for the page and up
// to five for icons.
constexpr auto kRequestTimeout = std::chrono::seconds(8);
constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxPageBytes = 409'600;
constexpr std::size_t kMaxIconBytes = 2'097'152;
constexpr std::size_t kMaxTriedIcons = 5;
constexpr std::uint32_t kMinIconSide = 16;
constexpr std::uint32_t kDefaultLinkSize = 32;
constexpr std::uint32_t kMaxLinkSize = 512;

// Declared sizes beyond these are refused before decoding. A user's own
// picture may be a camera photo; a site's icon never needs more.
constexpr detail::ImageLimits kCustomLimits{16384, 40'000'000};
constexpr detail::ImageLimits kFetchedLimits{4096, 4096ull * 4096};
// A stored file declaring more than the icon's own size is refused before its pixels are decoded.
constexpr detail::ImageLimits kStoredLimits{kShortcutIconSize, kShortcutIconSize* kShortcutIconSize};

// Addresses with the same site key share one icon. Where no key can be made, the address text
// itself serves. Lowercasing makes spellings that differ only in ASCII case meet in one file.
// Changing this result would leave icons already on disk under names that are no longer looked up.
std::string icon_key(std::string_view address) {
  if (auto key = site_key(address)) return base::ascii_lowercase(*key);
  return base::ascii_lowercase(address);
}

// A stored icon, when it reads as the 96 x 96 picture this module writes.
std::optional<RgbaPicture> load_stored(const std::optional<fs::path>& path) {
  // Every failure here gives the same empty result, so a missing, damaged or wrongly sized file
  // makes the caller move on to its next source.
  if (!path) return std::nullopt;
  auto bytes = base::read_file(*path, kMaxIconBytes);
  if (!bytes) return std::nullopt;
  auto format = detail::format_by_signature(*bytes);
  if (!format) return std::nullopt;
  auto picture = detail::decode_image(*bytes, *format, kStoredLimits);
  // The decoding limits only cap the size, so a smaller picture such as 48 x 48 gets through them
  // and has to be turned away here.
  if (!picture || picture->width != kShortcutIconSize || picture->height != kShortcutIconSize) return std::nullopt;
  return picture;
}

bool write_icon(const fs::path& path, const RgbaPicture& picture) {
  auto png = detail::encode_png(picture);
  // Written beside the target and renamed over it, so an interrupted write
  // never leaves a damaged icon behind.
  return png && base::write_file_atomic(path, *png).has_value();
}

std::expected<base::HttpResponse, base::HttpError> icon_request(const std::string& url, std::size_t max_body) {
  base::HttpRequest request{
      .url = url,
      .user_agent = std::string(kIconUserAgent),
      .timeout = kRequestTimeout,
      .max_redirects = kMaxRedirects,
      .max_body_bytes = max_body,
      .https_and_http_only = true,  // a redirect may lead only to http or https
  };
  auto response = base::http_fetch(request);
  // An error status arrives as a successful transfer. Turning it into an error here lets callers
  // make one test and keeps the body of an error page from being read as a page or an icon.
  if (response && response->status >= 400) {
    return std::unexpected(base::HttpError{base::HttpErrorKind::Other, "status " + std::to_string(response->status)});
  }
  return response;
}

// "sizes" up to its first "x", as an unsigned 32-bit number; 32 otherwise.
std::uint32_t link_size(const std::optional<std::string>& sizes) {
  if (!sizes) return kDefaultLinkSize;
  std::string_view v = *sizes;
  // "180x180" becomes "180", and "32x32 64x64" becomes "32" because only the first size counts.
  // "any" has no x and fails the digit test below, giving 32.
  if (const std::size_t x = v.find_first_of("xX"); x != std::string_view::npos) v = v.substr(0, x);
  v = base::trim_unicode_whitespace(v);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return base::is_ascii_digit(c); })) {
    return kDefaultLinkSize;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // A number too big for 32 bits, such as 99999999999, is out of range and gives 32, not the 512
  // cap.
  if (ec != std::errc{} || end != v.data() + v.size()) return kDefaultLinkSize;
  // The cap keeps a size below the 1000 points that icon_links adds for touch icons, so a declared
  // size can't outrank that bonus.
  return std::min(value, kMaxLinkSize);
}

// One icon address to try. A higher score is tried earlier.
struct Candidate {
  std::uint64_t score = 0;
  std::string address{};
};

std::vector<Candidate> icon_links(std::string_view page, const base::Url& base_url) {
  std::vector<Candidate> found;
  // ASCII lowercasing keeps the length, so offsets found in this copy also fit the original page,
  // from which the tag is cut with its letter case intact.
  const std::string lower = base::ascii_lowercase(page);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = lower.find("<link", pos);
    if (open == std::string::npos) break;
    const std::size_t gt = lower.find('>', open);
    if (gt == std::string::npos) break;
    // Set before any of the skips below, so each pass starts further on and the loop ends.
    pos = gt;
    const std::string_view tag = page.substr(open, gt - open);

    auto rel = tag_attribute(tag, "rel");
    auto href = tag_attribute(tag, "href");
    if (!rel || !href) continue;
    const std::string rel_lower = base::ascii_lowercase(*rel);
    bool is_icon = false;
    std::string_view words = rel_lower;
    // Splits rel into whole words, so "shortcut icon" matches through its second word while
    // "mask-icon" does not match. After the trim, either nothing is left or the first character is
    // not whitespace, so each pass uses up text.
    while (!words.empty()) {
      words = base::trim_leading_unicode_whitespace(words);
      std::size_t end = 0;
      while (end < words.size()) {
        std::size_t next = end;
        if (base::is_unicode_whitespace(base::next_code_point(words, next))) break;
        end = next;
      }
      const std::string_view word = words.substr(0, end);
      if (word == "icon" || word == "apple-touch-icon" || word == "apple-touch-icon-precomposed") is_icon = true;
      words = words.substr(end);
    }
    if (!is_icon) continue;

    // Relative links are resolved against the page address. Anything that doesn't end up as http
    // or https, such as a data: link, is dropped.
    auto resolved = base::parse_url(base::trim_unicode_whitespace(*href), &base_url);
    if (!resolved || (resolved->scheme() != "http" && resolved->scheme() != "https")) continue;
    // Tested on the path alone, so "/icon.svg?v=2" is skipped too and doesn't use up one of the
    // limited tries.
    if (base::ascii_iends_with(resolved->pathname(), ".svg")) continue;

    std::uint64_t score = link_size(tag_attribute(tag, "sizes"));
    // A touch icon without a size scores 1032 and one of 180x180 scores 1180, both ahead of a
    // plain icon of 512x512 at 512.
    if (rel_lower.find("apple-touch-icon") != std::string::npos) score += 1000;
    found.push_back(Candidate{score, resolved->href()});
  }
  return found;
}

// Lanczos kernel of three lobes.
float lanczos3(float x) {
  auto sinc = [](float v) {
    // The formula would divide zero by zero here; 1 is its limit.
    if (v == 0.0f) return 1.0f;
    const float p = std::numbers::pi_v<float> * v;
    return std::sin(p) / p;
  };
  return std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

// The weights belong to consecutive source pixels, the first of them at index left.
struct Taps {
  std::size_t left = 0;
  std::vector<float> weights{};
};

// The source pixels and normalised weights of each output pixel along one
// direction.
std::vector<Taps> filter_taps(std::uint32_t old_len, std::uint32_t new_len) {
  std::vector<Taps> taps(new_len);
  const float ratio = static_cast<float>(old_len) / static_cast<float>(new_len);
  // When shrinking, the kernel widens with the ratio so that every source pixel contributes; when
  // enlarging, it keeps its natural width. From 192 to 96 the ratio is 2 and the support 6, so
  // output pixel 0 has its centre at 1 and uses source pixels 0 to 6.
  const float scale = std::max(1.0f, ratio);
  const float support = 3.0f * scale;
  for (std::uint32_t i = 0; i < new_len; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const auto last = static_cast<std::int64_t>(old_len) - 1;
    const std::int64_t left =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0, last);
    // The lower bound of left + 1 guarantees at least one weight, and the upper bound stops reads
    // past the last pixel. Both clamps need old_len to be at least 1, which fit_icon ensures
    // before resampling.
    const std::int64_t right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)),
                                                        left + 1, static_cast<std::int64_t>(old_len));
    Taps& t = taps[i];
    t.left = static_cast<std::size_t>(left);
    float sum = 0.0f;
    for (std::int64_t j = left; j < right; ++j) {
      const float w = lanczos3((static_cast<float>(j) - centre + 0.5f) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    // Near an edge part of the kernel is cut off. Dividing by the sum brings the weights back to a
    // total of 1, so a flat colour keeps its brightness up to the border.
    if (sum != 0.0f) {
      for (float& w : t.weights) w /= sum;
    }
  }
  return taps;
}

// Filters one direction at a time, which costs far less than weighing a whole block of source
// pixels for each output pixel. It relies on fit_icon having checked that the pixel data matches
// the width and height.
RgbaPicture resample(const RgbaPicture& src, std::uint32_t new_w, std::uint32_t new_h) {
  const std::size_t w = src.width;
  // Vertical pass into a float picture of the old width and the new height.
  const auto rows = filter_taps(src.height, new_h);
  // Kept as unclamped floats because the kernel has negative lobes: values may pass 0 or 255
  // between the passes, and cutting them here would lose accuracy.
  std::vector<float> tall(w * new_h * 4, 0.0f);
  for (std::uint32_t y = 0; y < new_h; ++y) {
    float* out = &tall[y * w * 4];
    const Taps& t = rows[y];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const std::uint8_t* in = &src.pixels[(t.left + k) * w * 4];
      const float weight = t.weights[k];
      for (std::size_t i = 0; i < w * 4; ++i) out[i] += weight * static_cast<float>(in[i]);
    }
  }
  // Horizontal pass to the new size, then clamp and round.
  const auto cols = filter_taps(src.width, new_w);
  RgbaPicture out{new_w, new_h, std::vector<std::uint8_t>(static_cast<std::size_t>(new_w) * new_h * 4)};
  for (std::uint32_t y = 0; y < new_h; ++y) {
    const float* row = &tall[y * w * 4];
    for (std::uint32_t x = 0; x < new_w; ++x) {
      const Taps& t = cols[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* px = &row[(t.left + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * px[c];
      }
      std::uint8_t* dst = &out.pixels[(static_cast<std::size_t>(y) * new_w + x) * 4];
      // The clamp must come before the cast, since converting a float outside the range of the
      // byte type is undefined.
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(std::round(std::clamp(acc[c], 0.0f, 255.0f)));
    }
  }
  return out;
}

}  // namespace

// Without a profile folder there is no icon folder, and the functions below take that empty value
// as having nowhere to store.
std::optional<fs::path> shortcut_icons_folder(const std::optional<fs::path>& profile_folder) {
  if (!profile_folder) return std::nullopt;
  return *profile_folder / "shortcut-icons";
}

// The two prefixes let a chosen and a downloaded icon exist side by side for one address. Hashing
// the key gives a short name free of characters a file name can't hold.
std::optional<fs::path> shortcut_icon_path(const std::optional<fs::path>& icon_folder, std::string_view address,
                                           bool custom) {
  if (!icon_folder) return std::nullopt;
  return *icon_folder / ((custom ? "custom." : "auto.") + base::fnv1a64_hex(icon_key(address)) + ".png");
}

bool has_custom_icon(const std::optional<fs::path>& icon_folder, std::string_view address) {
  auto path = shortcut_icon_path(icon_folder, address, true);
  std::error_code ec;
  // Checks only that the file exists, without decoding it. The error code form makes a failed
  // check count as no icon instead of throwing.
  return path && fs::exists(*path, ec);
}

// The picture is checked, decoded and scaled before the folder is touched, so a rejected file
// creates nothing on disk and leaves an earlier custom icon in place.
std::expected<RgbaPicture, std::string> save_custom_icon(const std::optional<fs::path>& icon_folder,
                                                         std::string_view address, const fs::path& picture_file) {
  auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (!icon_folder) return fail(kPrivateWindow);
  std::error_code ec;
  // Asking for the size first rejects a huge file without reading it. The read below gets the same
  // limit, as the file could change in between.
  const std::uintmax_t size = fs::file_size(picture_file, ec);
  if (ec) return fail(kUnreadable);
  if (size > kMaxCustomIconFileBytes) return fail(kTooLarge);
  // The format comes from the file name here, whereas stored and downloaded pictures are
  // recognised by their leading bytes.
  const auto format = detail::format_by_extension(picture_file);
  if (!format) return fail(kUnsupported);
  auto bytes = base::read_file(picture_file, kMaxCustomIconFileBytes);
  if (!bytes) return fail(kUnreadable);
  auto picture = detail::decode_image(*bytes, *format, kCustomLimits);
  if (!picture) return fail(kUnsupported);
  RgbaPicture fitted = fit_icon(*picture);

  const fs::path target = *shortcut_icon_path(icon_folder, address, true);
  // An empty folder path would leave just a bare file name, with no parent to create.
  if (!target.has_parent_path()) return fail(kNoFolder);
  fs::create_directories(target.parent_path(), ec);
  if (ec || !fs::is_directory(target.parent_path(), ec)) return fail(kFolderFailed);
  if (!write_icon(target, fitted)) return fail(kSaveFailed);
  return fitted;
}

std::optional<RgbaPicture> fetch_shortcut_icon(const std::optional<fs::path>& icon_folder, std::string_view address,
                                               bool auto_icons) {
  if (auto custom = load_stored(shortcut_icon_path(icon_folder, address, true))) return custom;
  const auto auto_path = shortcut_icon_path(icon_folder, address, false);
  if (auto stored = load_stored(auto_path)) return stored;
  // This setting only holds back the network; an automatic icon saved earlier has already been
  // returned above.
  if (!auto_icons) return std::nullopt;
  auto fetched = fetch_site_icon(address);
  if (!fetched) return std::nullopt;
  // Without a folder the icon is still downloaded and returned, just not kept. A failed write is
  // ignored likewise, so the next call downloads again.
  if (auto_path) {
    std::error_code ec;
    fs::create_directories(auto_path->parent_path(), ec);
    write_icon(*auto_path, *fetched);
  }
  // The move hands the pixel buffer over instead of copying it.
  return std::move(*fetched);
}

std::expected<RgbaPicture, std::string> fetch_site_icon(std::string_view address) {
  auto page_url = base::parse_url(address);
  if (!page_url) return std::unexpected(std::string(kNotAnAddress));
  if (page_url->scheme() != "http" && page_url->scheme() != "https") return std::unexpected(std::string(kNotWeb));

  std::vector<Candidate> candidates;
  // A page that fails to load or isn't valid UTF-8 is no reason to give up: the list stays empty
  // and the default icon address below is still tried. The UTF-8 test also covers the code point
  // walks in icon_links and tag_attribute.
  if (auto page = icon_request(page_url->href(), kMaxPageBytes); page && base::is_valid_utf8(page->body)) {
    candidates = icon_links(page->body, *page_url);
  }
  // A stable sort keeps links of equal score in page order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Added after sorting so that it comes last, even behind a link that also scores 0.
  if (auto fallback = base::parse_url("/favicon.ico", &*page_url)) candidates.push_back(Candidate{0, fallback->href()});
  // Removes neighbours with the same address and keeps the first, so the order of preference stays
  // as it was.
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const Candidate& a, const Candidate& b) { return a.address == b.address; }),
                   candidates.end());

  // The default address shares this limit, so it is reached only when fewer than five links remain
  // ahead of it.
  const std::size_t tries = std::min(candidates.size(), kMaxTriedIcons);
  for (std::size_t i = 0; i < tries; ++i) {
    auto response = icon_request(candidates[i].address, kMaxIconBytes);
    if (!response) continue;
    const auto format = detail::format_by_signature(response->body);
    if (!format) continue;
    auto picture = detail::decode_image(response->body, *format, kFetchedLimits);
    // Tests the decoded size, not the one the link declared, which rules out 1 x 1 placeholders.
    if (!picture || picture->width < kMinIconSide || picture->height < kMinIconSide) continue;
    return fit_icon(*picture);
  }
  return std::unexpected(std::string(kNoIcon));
}

// Finds the first use of the name that follows whitespace and has a value. The name must be given
// in lowercase, since it is sought in a lowercased copy; the value is cut from the original and
// keeps its case. In <link data-rel=x rel="Icon"> a search for "rel" passes over the first hit,
// which follows a hyphen, and returns "Icon".
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  const std::string lower = base::ascii_lowercase(tag);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = lower.find(name, pos);
    // An empty name would match at every position without moving forward, so it ends the search at
    // once.
    if (hit == std::string::npos || name.empty()) return std::nullopt;
    pos = hit + name.size();
    if (hit > 0) {
      const char before = tag[hit - 1];
      if (before != ' ' && before != '\t' && before != '\n' && before != '\f' && before != '\r') continue;
    }
    std::string_view rest = base::trim_leading_unicode_whitespace(tag.substr(hit + name.size()));
    if (!rest.starts_with('=')) continue;
    rest = base::trim_leading_unicode_whitespace(rest.substr(1));
    // A name with nothing after its equals sign counts as absent, as does a quote that is never
    // closed. A quoted empty value, by contrast, is returned as an empty string.
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '"' || rest.front() == '\'') {
      const std::size_t end = rest.find(rest.front(), 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(rest.substr(1, end - 1));
    }
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '>') {
      std::size_t next = end;
      if (base::is_unicode_whitespace(base::next_code_point(rest, next))) break;
      end = next;
    }
    return std::string(rest.substr(0, end));
  }
}

RgbaPicture fit_icon(const RgbaPicture& picture) {
  constexpr std::uint32_t kSize = kShortcutIconSize;
  // A picture without pixels, or whose pixels do not match its size, has
  // nothing to scale: it gives the empty canvas rather than a division by
  // zero or a read past the end.
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return RgbaPicture{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  }
  // The smaller of the two ratios makes the whole picture fit with its shape kept. For 200 x 100
  // it is 0.48, giving 96 x 48; a 32 x 32 picture is enlarged three times.
  const float s = std::min(static_cast<float>(kSize) / static_cast<float>(picture.width),
                           static_cast<float>(kSize) / static_cast<float>(picture.height));
  // A very thin picture could round to nothing: 1000 x 1 gives a height of 0.096, which is raised
  // to 1.
  const auto new_w =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(static_cast<float>(picture.width) * s)));
  const auto new_h =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(static_cast<float>(picture.height) * s)));
  const RgbaPicture scaled =
      new_w == picture.width && new_h == picture.height ? picture : resample(picture, new_w, new_h);

  RgbaPicture canvas{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  // Centres the picture. An odd remainder puts the extra row or column at the bottom or right: a
  // height of 47 leaves 24 rows above and 25 below.
  const std::uint32_t left = (kSize - new_w) / 2;
  const std::uint32_t top = (kSize - new_h) / 2;
  for (std::uint32_t y = 0; y < new_h; ++y) {
    for (std::uint32_t x = 0; x < new_w; ++x) {
      const std::uint8_t* src = &scaled.pixels[(static_cast<std::size_t>(y) * new_w + x) * 4];
      std::uint8_t* dst = &canvas.pixels[(static_cast<std::size_t>(y + top) * kSize + x + left) * 4];
      // The canvas starts out transparent, so there is nothing to draw, and skipping also keeps
      // out_a above zero for the division below.
      if (src[3] == 0) continue;
      if (src[3] == 255) {
        std::copy(src, src + 4, dst);
        continue;
      }
      // Source over, in single precision as the colours are stored.
      const float as = static_cast<float>(src[3]) / 255.0f;
      const float ad = static_cast<float>(dst[3]) / 255.0f;
      const float out_a = as + ad - as * ad;
      for (int c = 0; c < 3; ++c) {
        const float cs = static_cast<float>(src[c]) / 255.0f;
        const float cd = static_cast<float>(dst[c]) / 255.0f;
        dst[c] = static_cast<std::uint8_t>((cs * as + cd * ad * (1.0f - as)) / out_a * 255.0f);
      }
      dst[3] = static_cast<std::uint8_t>(out_a * 255.0f);
    }
  }
  return canvas;
}

// Removes both kinds, so the next lookup starts afresh. A file that isn't there is no error to
// fs::remove, other failures are ignored, and without a folder nothing happens.
void remove_shortcut_icons(const std::optional<fs::path>& icon_folder, std::string_view address) {
  std::error_code ec;
  if (auto custom = shortcut_icon_path(icon_folder, address, true)) fs::remove(*custom, ec);
  if (auto automatic = shortcut_icon_path(icon_folder, address, false)) fs::remove(*automatic, ec);
}

}  // namespace kelvarin::core
