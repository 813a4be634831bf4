// The extension views of the toolbar and the extensions page, rebuilt only
// after something changed, with their icon textures kept by key between
// rebuilds; and the open extension popup's record kept in step with the engine.
#include <stb_image.h>

#include <climits>

#include "views/extension_views.h"
#include "state/extension_state.h"
#include "state/frame_state.h"
#include "kelvarin/extensions/extension_files.h"
#include "kelvarin/extensions/manifest.h"
#include "kelvarin/ui/foundation/textures.h"
#include "common/ui_names.h"
#include "common/fill_in.h"

namespace kelvarin::app {
namespace {

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

// The decoder's error text is dropped here: a missing, oversized or unreadable icon and a texture
// that could not be created all come back as nothing, and the caller then keeps no entry for the
// key.
std::optional<ImTextureID> load_extension_icon(const std::string& key, const std::string& file) {
  auto icon = decode_extension_icon(file);
  if (!icon) return std::nullopt;
  ImTextureID id =
      ui::texture_store().create("extension-" + key, icon->width, icon->height, icon->rgba, ui::PixelFormat::Rgba);
  if (!id) return std::nullopt;
  return id;
}

// Moves the key's texture from the old map into `icons`, and reads the file only when the old map
// has none. Erasing the old entry is what keeps the texture alive, because the rebuild queues for
// freeing whatever is still in the old map. A key whose icon failed to load has no entry, so it is
// tried again at the next rebuild.
void take_icon(ExtensionsState& extensions, std::map<std::string, ImTextureID>& icons, const std::string& key,
               const std::string& file) {
  std::optional<ImTextureID> texture;
  if (auto old = extensions.icons.find(key); old != extensions.icons.end()) {
    texture = old->second;
    extensions.icons.erase(old);
  } else {
    texture = load_extension_icon(key, file);
  }
  if (!texture) return;
  // A key met twice in one rebuild keeps the later texture. The earlier one would be in neither
  // map, so nothing could free it afterwards.
  if (auto there = icons.find(key); there != icons.end()) {
    ui::texture_store().free(there->second);
    there->second = *texture;
  } else {
    icons.emplace(key, *texture);
  }
}

}  // namespace

std::expected<ExtensionIcon, std::string> decode_extension_icon(const std::filesystem::path& file) {
  auto bytes = extensions::read_extension_file(file, kMaxIconFileBytes);
  if (!bytes) return std::unexpected("The icon " + bytes.error() + ".");
  // stb_image takes the length as an int, so this guards the narrowing cast below should the file
  // limit ever be raised.
  if (bytes->size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("The icon is too large."));
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes->data());
  const int length = static_cast<int>(bytes->size());
  // The header's size first: a small file can claim a huge picture.
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &channels))
    return std::unexpected(std::string("The icon is not a picture."));
  // With both sides at most 512, the decoded picture needs no more than 512 * 512 * 4 = 1048576
  // bytes.
  if (w <= 0 || h <= 0 || w > kMaxIconSide || h > kMaxIconSide)
    return std::unexpected(std::string("The icon is larger than 512 x 512."));
  // The final 4 asks for RGBA whatever the file holds, so the buffer is w * h * 4 bytes.
  // `channels` receives the file's own count and must not be used to size the copy.
  unsigned char* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (!pixels) return std::unexpected(std::string("The icon is not a picture."));
  ExtensionIcon icon{
      static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
      std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)};
  // The buffer belongs to stb_image and goes back through its own function; the icon already holds
  // a copy.
  stbi_image_free(pixels);
  return icon;
}

// The fields are filled by position, so a member added or moved in the view's declaration must be
// matched here.
InstalledExtension installed_view(const extensions::InstalledExtension& e) {
  return InstalledExtension{e.id,          e.name,    path_text(e.icon),     e.popup_url,    e.version,
                            e.description, e.enabled, e.permission_warnings, e.big_rule_sets};
}

FoundExtension found_view(const extensions::FoundExtension& f) {
  return FoundExtension{f.id,      f.name,        path_text(f.icon), f.manifest_v3,  f.installed,
                        f.version, f.description, f.browser,         f.big_rule_sets};
}

void apply_engine_outcomes(const ExtensionsState& extensions, const engine::EngineHandle& engine,
                           const std::vector<extensions::InstalledExtension>& listed,
                           std::vector<InstalledExtension>& installed) {
  if (!engine || extensions.engine_folders.empty()) return;
  const std::vector<engine::ExtensionOutcome> outcomes = engine::extension_outcomes(extensions.engine_folders.size());
  for (std::size_t i = 0; i < installed.size() && i < listed.size(); ++i) {
    InstalledExtension& view = installed[i];
    // Only what the engine was started with has an outcome; one switched
    // on since waits for the restart the page asks for.
    if (!view.enabled || !extensions.store->started_enabled.contains(view.id)) continue;
    // Outcomes are matched by position: a folder's place in `engine_folders` is the place of its
    // outcome, and its last path part is the extension's id. With folders ending in aaa and bbb,
    // the view with id bbb reads outcomes[1].
    auto folder = std::ranges::find_if(extensions.engine_folders,
                                       [&](const std::filesystem::path& f) { return f.filename() == view.id; });
    if (folder == extensions.engine_folders.end()) continue;
    const engine::ExtensionOutcome& outcome =
        outcomes[static_cast<std::size_t>(folder - extensions.engine_folders.begin())];
    // An empty `loaded` is no answer, so the view stays as the store described it. Otherwise
    // `text` has two meanings: the reason when loading failed, the id in use when it succeeded.
    if (!outcome.loaded) continue;
    if (!*outcome.loaded) {
      view.not_running = fill_in("Chromium did not load it: {}", outcome.text);
      view.popup_address.reset();
    } else if (outcome.text != listed[i].chromium_id && extensions::is_extension_id(outcome.text)) {
      // Its pages live under the id Chromium really gave it.
      const std::string computed = "chrome-extension://" + listed[i].chromium_id + "/";
      if (view.popup_address && view.popup_address->starts_with(computed))
        view.popup_address = "chrome-extension://" + outcome.text + "/" + view.popup_address->substr(computed.size());
    }
  }
}

void rebuild_extension_views(ExtensionsState& extensions, FrameBookkeeping& window, UiState& ui,
                             const engine::EngineHandle& engine) {
  // An engine's answers about its extensions come after its start.
  if (engine) {
    // A new version number raises the same flag as a change in the store, so both lead to one
    // rebuild below.
    const unsigned version = engine::extension_outcomes_version();
    if (version != extensions.outcomes_seen) {
      extensions.outcomes_seen = version;
      extensions.changed = true;
    }
  }
  if (!extensions.changed) return;
  extensions.changed = false;
  if (!extensions.store) return;
  std::vector<InstalledExtension> installed;
  const std::vector<extensions::InstalledExtension> listed = extensions::list_installed_extensions(*extensions.store);
  for (const extensions::InstalledExtension& e : listed) installed.push_back(installed_view(e));
  apply_engine_outcomes(extensions, engine, listed, installed);
  std::map<std::string, ImTextureID> icons;
  for (const InstalledExtension& e : installed)
    if (e.icon_file) take_icon(extensions, icons, e.id, *e.icon_file);
  std::vector<FoundExtension> found;
  for (const extensions::FoundExtension& f : extensions.found) found.push_back(found_view(f));
  // Installed and found extensions share one icon map. The "c:" prefix keeps their textures apart
  // when the same id is in both lists.
  for (const FoundExtension& f : found)
    if (f.icon_file) take_icon(extensions, icons, "c:" + f.id, *f.icon_file);
  // What take_icon left behind belongs to no row any more. This has to run after both icon loops
  // and before the map is replaced, or textures still in use would be queued, or the ids of unused
  // ones lost.
  for (auto& [key, texture] : extensions.icons) window.textures_to_free.push_back(texture);
  extensions.icons = std::move(icons);
  // The pages get a copy of the ids; `extensions.icons` stays the record from which textures are
  // reused or freed.
  ui.pages.extension_icon_ids = extensions.icons;
  window.restart_needed = extensions::extensions_need_restart(*extensions.store);
  ui.pages.extensions_restart_needed = window.restart_needed;
  ui.pages.installed_extensions = std::move(installed);
  ui.pages.found_extensions_view = std::move(found);
}

// `popup_shown` copies `popup` only while the engine confirms an open popup. If the record, the
// engine or the popup itself is gone, both are cleared together.
void keep_extension_popup_record(ExtensionsState& extensions, const engine::EngineHandle& engine) {
  if (extensions.popup && engine && engine::has_extension_popup(*engine)) {
    extensions.popup_shown = extensions.popup;
    return;
  }
  extensions.popup.reset();
  extensions.popup_shown.reset();
}

}  // namespace kelvarin::app
