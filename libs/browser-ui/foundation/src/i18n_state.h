#pragma once
// The per-UI-thread interface-language record shared by the catalogue code
// and the drawing of translated texts.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/textures.h"

namespace kelvarin::ui::detail {

struct ShapedTextKeyHash {
  std::size_t operator()(const ShapedTextKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.text);
    for (std::uint32_t v : {k.size_tenths, k.ppp_hundredths, k.wrap_tenths})
      h ^= std::hash<std::uint32_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

// Lets `translate` look a text up without copying it first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct ShapedTextEntry {
  ImTextureID texture = nullptr;
  ImVec2 size;
  std::uint64_t last_used = 0;
};

struct I18nState {
  std::string language;  // the code the table was built for
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> translations;  // English -> translation
  std::unordered_map<ShapedTextKey, ShapedTextEntry, ShapedTextKeyHash> shaped_cache;
  std::vector<ImTextureID> release_list;  // freed at the end of the window-body frame
  // The store the cached images live in. Another store (a window opened
  // anew) never had them: its handles may name textures of its own.
  std::uint64_t store_generation = 0;
  std::uint64_t frame = 0;
};

// One record per thread; only the UI thread builds and reads it.
I18nState& i18n_state();

}  // namespace kelvarin::ui::detail
