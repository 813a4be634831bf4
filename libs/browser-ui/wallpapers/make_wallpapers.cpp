// Paints the home page's built-in wallpapers: landscapes made of a sky
// gradient, a sun, clouds or fog, layered ridges, water with reflections,
// forests and film grain, each scene in the spirit of its title. Run by the
// build; writes <id>.jpg (progressive) and <id>-thumb.jpg (baseline, 360 px
// wide) into the folder given.
//
//   make_wallpapers OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// Channels run on a 0..255 scale but stay floats through all the blending; they are clamped and
// cut to bytes when paint stores a pixel.
struct Rgb {
  float r, g, b;
};

// Does not clamp t, so a weight outside 0..1 would overshoot the two colours. Callers keep their
// weights inside that range.
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// The edges may be given in falling order: smooth(10, 8, x) is 0 from 10 upwards and 1 from 8
// downwards, which paint uses for the sun's rim. Equal edges would divide by zero.
float smooth(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Value noise on an integer lattice, hashed; deterministic per seed.
std::uint32_t hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  // The casts to unsigned matter: negative coordinates convert by wrapping and the products may
  // overflow harmlessly, whereas signed overflow would be undefined.
  std::uint32_t h =
      seed * 374761393u + static_cast<std::uint32_t>(x) * 668265263u + static_cast<std::uint32_t>(y) * 2147483647u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}
// Keeps the low 16 bits of the hash, so the result covers 0 to 1 with both ends included.
float lattice(std::int32_t x, std::int32_t y, std::uint32_t seed) { return (hash(x, y, seed) & 0xFFFF) / 65535.0f; }
// Blends the random values at the four surrounding lattice corners, first along x, then along y.
// The result stays within 0..1.
float noise2(float x, float y, std::uint32_t seed) {
  // Floor rather than a plain cast, which would round towards zero and break the pattern at
  // negative coordinates. Those do occur: a rippled reflection can put sv slightly below 0.
  const float fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
  const float tx = x - fx, ty = y - fy;
  // Eased weights have zero slope at the lattice points, so neighbouring cells join without
  // visible creases.
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
  const float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}
// Sums octaves of about double frequency and half strength, then divides by the total weight to
// return to 0..1. Three octaves weigh 0.5, 0.25 and 0.125, so norm is 0.875. With octaves at 0
// this would be 0 / 0.
float fbm(float x, float y, std::uint32_t seed, int octaves) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * noise2(x, y, seed + static_cast<std::uint32_t>(i) * 97u);
    norm += amp;
    // A factor slightly off 2 lets the lattice lines of successive octaves drift apart instead of
    // coinciding, which would show as a grid.
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  return sum / norm;
}

struct Ridge {
  float base;       // share of the height where the ridge sits on average
  float height;     // how far peaks rise above it (share of the height)
  float frequency;  // ridges per picture width
  float sharpness;  // 0 rolling hills .. 1 jagged peaks
  Rgb colour;
  Rgb haze;  // colour at the ridge's foot, for depth
  bool snow = false;
  bool forest = false;  // pine silhouettes along the crest
};

// Filled by position in scenes(), so reordering or inserting a field silently shifts the values in
// the table. Vertical positions count from the top edge down.
struct Scene {
  const char* id;
  int width, height, thumb_height;
  Rgb sky_top, sky_horizon;
  // sun_x is a share of the width, sun_y and sun_size are shares of the height; paint scales
  // horizontal distance to match.
  float sun_x, sun_y, sun_size;
  Rgb sun_colour;
  float cloud_amount;  // 0 none .. 1 overcast
  Rgb cloud_colour;
  std::vector<Ridge> ridges;  // far to near
  float water_level;          // share of the height where water starts; > 1 none
  Rgb water_colour;
  float fog;  // low fog band strength
  std::uint32_t seed;
};

// Returns the crest's vertical position at x, between base - height and base, because the blended
// shape lies in 0..1. Each noise is sampled along one fixed row, which makes it a curve over x.
float ridge_line(const Ridge& r, float x, std::uint32_t seed) {
  const float n = fbm(x * r.frequency, 0.5f, seed, 6);
  // Folding the noise about 0.5 turns its middle crossings into sharp tips: 0.5 gives 1, while 0.4
  // and 0.6 both give 0.8.
  const float peaks = 1.0f - std::fabs(2 * fbm(x * r.frequency * 0.7f, 3.1f, seed + 11, 5) - 1);
  const float shape = n * (1 - r.sharpness) + peaks * r.sharpness;
  // Subtracted because y grows downwards. With base 0.5, height 0.28 and shape 0.5 the crest is at
  // 0.36.
  return r.base - r.height * shape;
}

// Builds each pixel back to front: sky, sun, clouds, ridges, pines, fog, water tint, grain. Every
// layer blends over or replaces the colour so far, so the order decides what hides what. Returns
// rows from the top, three bytes per pixel, without padding.
std::vector<std::uint8_t> paint(const Scene& s) {
  const int w = s.width, h = s.height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  // Crests depend on the column alone, so they are computed once here instead of for every pixel,
  // and the pines and reflections read the same values. Seeds 1000 apart give each ridge its own
  // outline.
  std::vector<std::vector<float>> crest(s.ridges.size(), std::vector<float>(w));
  for (std::size_t i = 0; i < s.ridges.size(); ++i)
    for (int x = 0; x < w; ++x)
      crest[i][x] = ridge_line(s.ridges[i], static_cast<float>(x) / w, s.seed + 1000 * static_cast<std::uint32_t>(i));
  const float aspect = static_cast<float>(w) / h;
  for (int y = 0; y < h; ++y) {
    const float v = static_cast<float>(y) / h;
    for (int x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / w;
      // What lies at (u, v), or at its mirror image above the water line.
      float sv = v;
      bool reflected = false;
      if (v > s.water_level) {
        // Shifts the mirrored row by at most 0.006 of the height. The much higher frequency along
        // v makes the ripples long and flat.
        const float ripple = (fbm(u * 40, v * 260, s.seed + 7, 3) - 0.5f) * 0.012f;
        // With water at 0.6, the pixel at v = 0.7 shows what lies at 0.5, give or take the ripple.
        // The layers below work from sv, so the reflection needs no drawing code of its own.
        sv = 2 * s.water_level - v + ripple;
        reflected = true;
      }
      Rgb c =
          mix(s.sky_horizon, s.sky_top, clamp01(1 - sv / std::max(s.water_level < 1 ? s.water_level : 0.75f, 0.3f)));
      // The aspect factor turns dx into a share of the height like dy; without it the sun would be
      // an ellipse.
      const float dx = (u - s.sun_x) * aspect, dy = sv - s.sun_y;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Glow around the disc: weight 0.55 at the centre, fading by a factor of e every three sun
      // sizes. For size 0.03 it is about 0.2 at a distance of 0.09.
      c = mix(c, s.sun_colour, clamp01(0.55f * std::exp(-d / (s.sun_size * 3))));
      if (d < s.sun_size) c = mix(c, Rgb{255, 250, 235}, smooth(s.sun_size, s.sun_size * 0.8f, d));
      if (s.cloud_amount > 0) {
        const float cl = fbm(u * 3.5f + 0.2f * sv, sv * 9, s.seed + 3, 6);
        // More cloud lowers both thresholds: an amount of 0.3 fades clouds in between noise 0.7
        // and 0.9, 0.6 between 0.4 and 0.75. The second factor thins them towards the horizon,
        // from full at sv 0.14 to none at 0.86.
        const float cover = smooth(1 - s.cloud_amount, 1.05f - s.cloud_amount * 0.5f, cl) * clamp01(1.2f - sv * 1.4f);
        const Rgb lit = mix(s.cloud_colour, s.sun_colour, clamp01(0.35f - d));
        c = mix(c, lit, cover * 0.85f);
      }
      // Ridges are opaque and fill everything below their crest, so the list must run far to near
      // for nearer ones to cover those behind.
      for (std::size_t i = 0; i < s.ridges.size(); ++i) {
        const Ridge& r = s.ridges[i];
        const float top = crest[i][x];
        if (sv < top) continue;
        // Reaches 1 a quarter of the height below the crest; halved in the next mix, it lets haze
        // take over at most half of the colour.
        const float depth = clamp01((sv - top) / 0.25f);
        const float tex = fbm(u * 90, sv * 90, s.seed + 50 + static_cast<std::uint32_t>(i), 4);
        Rgb g = mix(r.colour, r.haze, depth * 0.5f);
        g = mix(g, Rgb{g.r * 0.7f, g.g * 0.7f, g.b * 0.75f}, tex * 0.6f);
        // The texture noise varies the snow's depth between 0.03 and 0.08 of the height, which
        // makes its lower edge ragged.
        if (r.snow && sv < top + 0.05f * (0.6f + tex)) g = mix(g, Rgb{238, 242, 250}, 0.85f);
        c = g;
      }
      // A separate pass, since trees rise above the crest, where the loop above leaves the pixel
      // alone. They are drawn over all the ridge bodies.
      for (std::size_t i = 0; i < s.ridges.size(); ++i) {
        const Ridge& r = s.ridges[i];
        if (!r.forest) continue;
        // Pines: narrow triangles standing on the crest, close together.
        const float pitch = 0.006f;
        const float cell = std::floor(u / pitch);
        const float centre = (cell + 0.5f) * pitch;
        // Hashing the cell number gives every pixel of one tree the same height, from 0.03 to 0.08
        // of the picture.
        const float tall =
            0.03f + 0.05f * lattice(static_cast<std::int32_t>(cell), 5, s.seed + static_cast<std::uint32_t>(i));
        const int cx = std::clamp(static_cast<int>(centre * w), 0, w - 1);
        // Takes the crest at the tree's centre so the whole tree shares one foot, sunk 0.02 below
        // it to leave no gap on a slope.
        const float foot = crest[i][cx] + 0.02f;
        const float rise = foot - sv;
        // The half width shrinks linearly to zero at the tip: a tree 0.05 tall is 0.014 to either
        // side at its foot.
        if (rise > 0 && rise < tall && std::fabs(u - centre) * aspect < (tall - rise) * 0.28f)
          c = mix(r.colour, Rgb{10, 22, 18}, 0.5f);
      }
      if (s.fog > 0) {
        // A bell curve centred at 0.62 of the height; 0.12 above or below, it has dropped to about
        // 0.37 of the fog strength.
        const float band = std::exp(-std::pow((sv - 0.62f) / 0.12f, 2.0f)) * s.fog;
        const float wisps = fbm(u * 6, sv * 20, s.seed + 9, 5);
        c = mix(c, Rgb{226, 230, 234}, clamp01(band * (0.6f + 0.6f * wisps)));
      }
      if (reflected) {
        // Cannot divide by zero: reflected implies water_level < v < 1. The water colour's share
        // then grows from 0.35 at the shore line to 0.75 at the bottom edge.
        const float depth = clamp01((v - s.water_level) / (1 - s.water_level));
        c = mix(mix(c, s.water_colour, 0.35f + 0.4f * depth), Rgb{c.r * 0.8f, c.g * 0.85f, c.b * 0.9f}, 0.2f);
        // Sampled at v, not sv, so the sparkle belongs to the water surface rather than to the
        // mirrored scene.
        const float glint = fbm(u * 120, v * 600, s.seed + 21, 2);
        if (glint > 0.72f && std::fabs(u - s.sun_x) < 0.15f) c = mix(c, s.sun_colour, 0.5f);
      }
      // Up to 4.5 levels either way, the same for all three channels, so grain changes brightness
      // without adding colour specks.
      const float grain = (lattice(x, y, s.seed + 77) - 0.5f) * 9;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // The clamp is required: grain can push a channel past either end, and converting an
      // out-of-range float to a byte is undefined.
      p[0] = static_cast<std::uint8_t>(std::clamp(c.r + grain, 0.0f, 255.0f));
      p[1] = static_cast<std::uint8_t>(std::clamp(c.g + grain, 0.0f, 255.0f));
      p[2] = static_cast<std::uint8_t>(std::clamp(c.b + grain, 0.0f, 255.0f));
    }
  }
  return rgb;
}

// Box-filtered copy at another size (downscaling only).
std::vector<std::uint8_t> shrink(const std::vector<std::uint8_t>& rgb, int w, int h, int nw, int nh) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(nw) * nh * 3);
  for (int y = 0; y < nh; ++y)
    for (int x = 0; x < nw; ++x) {
      // Integer bounds make the boxes meet without gaps or overlap: from 1600 to 360 columns they
      // start 0..4, 4..8, 8..13. The max keeps at least one pixel in a box, so the average never
      // divides by zero.
      const int x0 = x * w / nw, x1 = std::max(x0 + 1, (x + 1) * w / nw);
      const int y0 = y * h / nh, y1 = std::max(y0 + 1, (y + 1) * h / nh);
      for (int ch = 0; ch < 3; ++ch) {
        unsigned sum = 0;
        for (int yy = y0; yy < y1; ++yy)
          for (int xx = x0; xx < x1; ++xx) sum += rgb[(static_cast<std::size_t>(yy) * w + xx) * 3 + ch];
        out[(static_cast<std::size_t>(y) * nw + x) * 3 + ch] = static_cast<std::uint8_t>(sum / ((x1 - x0) * (y1 - y0)));
      }
    }
  return out;
}

// Returns false if the file cannot be opened or closed. Errors inside libjpeg do not come back
// here: its standard handler prints a message and ends the process.
bool write_jpeg(const std::string& path, const std::vector<std::uint8_t>& rgb, int w, int h, int quality,
                bool progressive) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // Must be set before jpeg_create_compress, which may already report errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Derives its settings from in_color_space, so that must be set first; quality and progression
  // adjust these defaults and have to follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Closing flushes buffered data, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

// Ridges that leave out the last two values get neither snow nor forest; a forest without snow
// needs an explicit false first. Scenes without water use level 2.0, which v never reaches. Thumb
// heights keep the proportions at 360 wide: 1275 * 360 / 1920 gives 239.
std::vector<Scene> scenes() {
  const Rgb snowy_rock{118, 124, 140}, dark_green{38, 72, 48}, deep_green{24, 52, 36}, blue_haze{150, 170, 200};
  return {
      {"alpine-lake",
       1600,
       1067,
       240,
       {70, 130, 210},
       {200, 225, 245},
       0.7f,
       0.18f,
       0.035f,
       {255, 240, 200},
       0.25f,
       {250, 252, 255},
       {{0.5f, 0.28f, 2.0f, 0.8f, snowy_rock, blue_haze, true},
        {0.6f, 0.1f, 3.0f, 0.3f, dark_green, {90, 120, 110}, false, true}},
       0.66f,
       {40, 90, 120},
       0,
       1},
      {"mountain-wilderness",
       1920,
       1275,
       239,
       {90, 140, 200},
       {215, 215, 205},
       0.2f,
       0.2f,
       0.03f,
       {255, 230, 190},
       0.35f,
       {240, 240, 245},
       {{0.45f, 0.25f, 1.5f, 0.9f, {110, 105, 110}, blue_haze, true},
        {0.6f, 0.18f, 2.5f, 0.5f, {80, 90, 70}, {130, 140, 120}},
        {0.8f, 0.12f, 4.0f, 0.2f, {60, 75, 45}, {100, 110, 80}, false, true}},
       2.0f,
       {0, 0, 0},
       0,
       2},
      {"green-mountains",
       1920,
       1255,
       235,
       {110, 170, 225},
       {220, 235, 240},
       0.8f,
       0.15f,
       0.03f,
       {255, 245, 210},
       0.3f,
       {255, 255, 255},
       {{0.5f, 0.2f, 1.8f, 0.4f, {90, 130, 100}, {150, 180, 170}},
        {0.65f, 0.2f, 2.2f, 0.3f, {60, 120, 60}, {110, 160, 100}},
        {0.85f, 0.15f, 3.0f, 0.2f, {45, 100, 40}, {80, 130, 60}}},
       2.0f,
       {0, 0, 0},
       0,
       3},
      {"mountain-lake",
       1920,
       1280,
       240,
       {60, 110, 190},
       {190, 215, 240},
       0.35f,
       0.22f,
       0.03f,
       {255, 240, 210},
       0.2f,
       {250, 250, 255},
       {{0.48f, 0.3f, 1.6f, 0.85f, snowy_rock, blue_haze, true},
        {0.58f, 0.1f, 3.5f, 0.3f, deep_green, {70, 100, 90}, false, true}},
       0.6f,
       {30, 80, 110},
       0,
       4},
      {"marmolada",
       1920,
       1281,
       240,
       {40, 90, 180},
       {180, 210, 240},
       0.5f,
       0.12f,
       0.025f,
       {255, 255, 240},
       0.1f,
       {255, 255, 255},
       {{0.55f, 0.38f, 1.4f, 0.95f, {150, 155, 170}, {200, 210, 230}, true},
        {0.75f, 0.2f, 2.5f, 0.8f, {120, 125, 140}, {190, 200, 220}, true}},
       2.0f,
       {0, 0, 0},
       0,
       5},
      {"mountain-clouds",
       1920,
       1446,
       271,
       {120, 140, 170},
       {210, 215, 225},
       0.5f,
       0.25f,
       0.04f,
       {240, 235, 225},
       0.6f,
       {230, 232, 238},
       {{0.5f, 0.18f, 2.0f, 0.3f, {100, 115, 130}, {170, 180, 195}},
        {0.62f, 0.16f, 2.5f, 0.3f, {70, 90, 95}, {140, 155, 165}},
        {0.78f, 0.14f, 3.0f, 0.3f, {45, 65, 60}, {110, 125, 125}}},
       2.0f,
       {0, 0, 0},
       0.9f,
       6},
      {"greek-lake",
       1920,
       1280,
       240,
       {80, 150, 220},
       {225, 235, 230},
       0.25f,
       0.2f,
       0.03f,
       {255, 245, 215},
       0.15f,
       {255, 255, 255},
       {{0.5f, 0.22f, 2.2f, 0.5f, {120, 130, 110}, {170, 185, 180}},
        {0.58f, 0.12f, 3.0f, 0.3f, {70, 100, 60}, {120, 150, 110}}},
       0.62f,
       {40, 120, 140},
       0,
       7},
      {"sunset-sky",
       1920,
       1280,
       240,
       {40, 40, 110},
       {250, 150, 90},
       0.5f,
       0.62f,
       0.045f,
       {255, 170, 90},
       0.45f,
       {240, 120, 110},
       {{0.8f, 0.08f, 3.0f, 0.2f, {50, 30, 60}, {90, 50, 80}}},
       2.0f,
       {0, 0, 0},
       0,
       8},
      {"island-sunset",
       1920,
       1280,
       240,
       {70, 60, 130},
       {255, 180, 100},
       0.45f,
       0.5f,
       0.05f,
       {255, 190, 100},
       0.2f,
       {250, 160, 120},
       {{0.6f, 0.1f, 1.2f, 0.3f, {60, 40, 60}, {100, 70, 80}}},
       0.6f,
       {120, 80, 90},
       0,
       9},
      {"norway-sunset",
       1920,
       1280,
       240,
       {30, 40, 90},
       {240, 140, 90},
       0.6f,
       0.52f,
       0.03f,
       {255, 160, 90},
       0.3f,
       {200, 120, 130},
       {{0.45f, 0.25f, 2.0f, 0.7f, {40, 35, 60}, {90, 70, 100}, true},
        {0.56f, 0.08f, 5.0f, 0.1f, {25, 25, 40}, {50, 40, 60}}},
       0.58f,
       {50, 50, 90},
       0,
       10},
      {"margarita-bay",
       1920,
       1275,
       239,
       {90, 50, 120},
       {255, 160, 80},
       0.55f,
       0.55f,
       0.045f,
       {255, 170, 80},
       0.25f,
       {240, 140, 120},
       {{0.6f, 0.06f, 2.0f, 0.2f, {50, 30, 50}, {90, 50, 70}, false, true}},
       0.6f,
       {110, 70, 90},
       0,
       11},
      {"blue-ocean",
       1920,
       1280,
       240,
       {50, 120, 210},
       {200, 230, 250},
       0.8f,
       0.15f,
       0.03f,
       {255, 250, 230},
       0.3f,
       {255, 255, 255},
       {{0.52f, 0.03f, 1.5f, 0.1f, {150, 170, 190}, {190, 205, 220}}},
       0.5f,
       {20, 100, 170},
       0,
       12},
      {"ocean-cliffs",
       1920,
       1280,
       240,
       {80, 140, 210},
       {210, 230, 245},
       0.2f,
       0.18f,
       0.03f,
       {255, 245, 220},
       0.35f,
       {250, 252, 255},
       {{0.45f, 0.3f, 0.9f, 0.9f, {120, 100, 80}, {160, 140, 120}},
        {0.55f, 0.05f, 1.0f, 0.2f, {70, 110, 60}, {120, 140, 90}}},
       0.6f,
       {25, 90, 140},
       0,
       13},
      {"pine-fog",
       1920,
       1440,
       270,
       {150, 160, 170},
       {215, 220, 222},
       0.5f,
       0.3f,
       0.05f,
       {235, 235, 230},
       0.2f,
       {225, 228, 232},
       {{0.55f, 0.12f, 2.5f, 0.3f, {80, 95, 95}, {150, 160, 160}, false, true},
        {0.7f, 0.1f, 3.0f, 0.3f, {40, 60, 50}, {100, 115, 110}, false, true},
        {0.88f, 0.08f, 4.0f, 0.3f, {20, 40, 30}, {60, 80, 70}, false, true}},
       2.0f,
       {0, 0, 0},
       1.0f,
       14},
      {"spruce-forest",
       1920,
       1440,
       270,
       {90, 140, 190},
       {200, 215, 220},
       0.3f,
       0.15f,
       0.03f,
       {255, 240, 210},
       0.2f,
       {240, 242, 245},
       {{0.5f, 0.1f, 2.0f, 0.3f, {60, 90, 80}, {120, 140, 140}, false, true},
        {0.65f, 0.12f, 3.0f, 0.4f, {30, 60, 40}, {70, 100, 80}, false, true},
        {0.82f, 0.1f, 4.0f, 0.4f, {15, 40, 25}, {40, 70, 50}, false, true}},
       2.0f,
       {0, 0, 0},
       0.3f,
       15},
      {"lake-ontario",
       1920,
       1280,
       240,
       {110, 160, 215},
       {230, 235, 240},
       0.3f,
       0.3f,
       0.035f,
       {255, 240, 210},
       0.3f,
       {250, 250, 252},
       {{0.55f, 0.02f, 3.0f, 0.1f, {90, 110, 100}, {140, 160, 150}, false, true}},
       0.57f,
       {60, 120, 160},
       0,
       16},
      {"minnewanka",
       1920,
       1440,
       270,
       {60, 110, 180},
       {200, 220, 240},
       0.75f,
       0.2f,
       0.03f,
       {255, 245, 220},
       0.25f,
       {250, 250, 255},
       {{0.5f, 0.3f, 1.8f, 0.9f, {110, 115, 130}, blue_haze, true},
        {0.6f, 0.08f, 4.0f, 0.3f, deep_green, {60, 90, 80}, false, true}},
       0.62f,
       {30, 100, 130},
       0,
       17},
      {"beech-ferns",
       1920,
       1280,
       240,
       {160, 190, 120},
       {220, 235, 190},
       0.6f,
       0.15f,
       0.06f,
       {250, 245, 200},
       0,
       {255, 255, 255},
       {{0.4f, 0.1f, 5.0f, 0.3f, {90, 120, 60}, {150, 170, 110}, false, true},
        {0.7f, 0.2f, 8.0f, 0.6f, {60, 100, 40}, {110, 150, 70}},
        {0.85f, 0.1f, 14.0f, 0.8f, {40, 90, 30}, {70, 120, 40}}},
       2.0f,
       {0, 0, 0},
       0.2f,
       18},
  };
}

}  // namespace

// Exits with 2 on wrong usage and 1 at the first file that fails, leaving those already written.
// The folder must exist, as fopen does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_wallpapers OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1];
  for (const Scene& s : scenes()) {
    const std::vector<std::uint8_t> rgb = paint(s);
    if (!write_jpeg(out + "/" + s.id + ".jpg", rgb, s.width, s.height, 84, true)) return 1;
    // Shrinks the painted pixels rather than the saved JPEG, so the thumbnail is compressed just
    // once.
    const std::vector<std::uint8_t> thumb = shrink(rgb, s.width, s.height, 360, s.thumb_height);
    if (!write_jpeg(out + "/" + s.id + "-thumb.jpg", thumb, 360, s.thumb_height, 85, false)) return 1;
  }
  return 0;
}
