/*
 * Keeps textures as RGBA bytes in ordinary memory, and holds the thread's pointer to the texture
 * store in use. Pixels go through to_rgba before they are stored, so a kept texture has exactly
 * width * height * 4 bytes. While no store is set, callers get an in-memory one.
 */
#include "kelvarin/ui/foundation/textures.h"

#include <algorithm>

namespace kelvarin::ui {

bool to_rgba(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, PixelFormat format,
             std::vector<std::uint8_t>& out) {
  // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and pass the size check.
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  if (width == 0 || height == 0 || pixels.size() < bytes) return false;
  out.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(bytes));
  // Bytes 0 and 2 of a texel change places: 10,20,30,255 becomes 30,20,10,255.
  if (format == PixelFormat::Bgra)
    for (std::size_t i = 0; i < bytes; i += 4) std::swap(out[i], out[i + 2]);
  return true;
}

ImTextureID MemoryTextureStore::create(std::string_view name, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> pixels, PixelFormat format,
                                       TextureOptions options) {
  Texture t{std::string(name), width, height, {}, options};
  if (!to_rgba(pixels, width, height, format, t.rgba)) return nullptr;
  // Taken only after the pixels were accepted, so a failed create uses up no id.
  std::uintptr_t id = next_++;
  textures_.emplace_back(id, std::move(t));
  ++created_;
  return reinterpret_cast<ImTextureID>(id);
}

bool MemoryTextureStore::update(ImTextureID id, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> pixels, PixelFormat format) {
  for (auto& [key, t] : textures_) {
    if (key != reinterpret_cast<std::uintptr_t>(id)) continue;
    // Converted aside first: rejected pixels leave the old size and picture in place.
    std::vector<std::uint8_t> rgba;
    if (!to_rgba(pixels, width, height, format, rgba)) return false;
    t.width = width;
    t.height = height;
    t.rgba = std::move(rgba);
    return true;
  }
  return false;
}

void MemoryTextureStore::free(ImTextureID id) {
  auto it = std::find_if(textures_.begin(), textures_.end(),
                         [&](const auto& e) { return e.first == reinterpret_cast<std::uintptr_t>(id); });
  if (it == textures_.end()) return;
  textures_.erase(it);
  ++freed_;
}

std::size_t MemoryTextureStore::live_count() const { return textures_.size(); }

// The pointer leads into the store and is dead once that texture is freed.
const MemoryTextureStore::Texture* MemoryTextureStore::find(ImTextureID id) const {
  for (const auto& [key, t] : textures_)
    if (key == reinterpret_cast<std::uintptr_t>(id)) return &t;
  return nullptr;
}

namespace {
thread_local TextureStore* t_store = nullptr;       // UI thread only
thread_local std::uint64_t t_store_generation = 0;  // UI thread only
}  // namespace

TextureStore& texture_store() {
  if (t_store) return *t_store;
  thread_local MemoryTextureStore fallback;
  return fallback;
}

// The store is not owned: set null before destroying it. The generation moves on every call, so
// ids kept from an earlier store can be told as stale.
void set_texture_store(TextureStore* store) {
  t_store = store;
  ++t_store_generation;
}

std::uint64_t texture_store_generation() { return t_store_generation; }

}  // namespace kelvarin::ui
