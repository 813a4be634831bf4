#pragma once
// Named textures: pixels uploaded under a name, updated and freed by the
// screen that owns them. The window shell installs a GPU store; without a
// renderer (tests, the benchmark) a store that keeps the pixels in memory
// stands in, so drawing code runs the same either way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace kelvarin::ui {

enum class PixelFormat : std::uint8_t { Rgba, Bgra };

// A rectangle of a texture's pixels: [x, x + width) x [y, y + height).
struct TexturePart {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct TextureOptions {
  bool linear = true;  // linear magnification and minification, else nearest
  bool clamp = true;   // clamp to the edges, else repeat
};

class TextureStore {
 public:
  virtual ~TextureStore() = default;
  // Returns the toolkit's id of the new texture (nullptr when it could not be
  // made: a zero size or too few pixels).
  virtual ImTextureID create(std::string_view name, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> pixels, PixelFormat format, TextureOptions options = {}) = 0;
  // Replaces the pixels (and size) of a texture; false for an unknown id.
  virtual bool update(ImTextureID id, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                      PixelFormat format) = 0;
  // The same, where only `part` of `pixels` (the whole picture, rows
  // packed) differs from what the texture holds: a page's typed glyph is
  // not worth its whole picture's upload. A store that cannot write a part
  // replaces it all.
  virtual bool update_part(ImTextureID id, std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> pixels, PixelFormat format, TexturePart part) {
    (void)part;
    return update(id, width, height, pixels, format);
  }
  virtual void free(ImTextureID id) = 0;
  virtual std::size_t live_count() const = 0;
};

// Keeps RGBA pixels in memory; ids are small counters.
class MemoryTextureStore final : public TextureStore {
 public:
  struct Texture {
    std::string name;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    TextureOptions options;
  };
  ImTextureID create(std::string_view name, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> pixels, PixelFormat format, TextureOptions options) override;
  bool update(ImTextureID id, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
              PixelFormat format) override;
  void free(ImTextureID id) override;
  std::size_t live_count() const override;
  const Texture* find(ImTextureID id) const;
  std::size_t created_count() const { return created_; }
  std::size_t freed_count() const { return freed_; }

 private:
  std::vector<std::pair<std::uintptr_t, Texture>> textures_;
  std::uintptr_t next_ = 1;
  std::size_t created_ = 0, freed_ = 0;
};

// The store drawing code on this (UI) thread uploads into. Until one is set,
// a thread-local MemoryTextureStore is used.
TextureStore& texture_store();
void set_texture_store(TextureStore* store);
// Counts the calls of set_texture_store on this thread: handles made under
// another count belong to a store that may be gone (a new one can even sit
// at the same address).
std::uint64_t texture_store_generation();

// Converts BGRA to RGBA (or copies RGBA); checks the pixel count.
bool to_rgba(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, PixelFormat format,
             std::vector<std::uint8_t>& out);

}  // namespace kelvarin::ui
