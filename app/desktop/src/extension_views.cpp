// The extension views of the toolbar and the extensions page, rebuilt only
// after something changed, with their icon textures kept by key between
// rebuilds; and the open extension popup's record kept in step with the engine.
#include <stb_image.h>

#include "frame_steps.h"
#include "kelvarin/ui/textures.h"

namespace kelvarin::app {
namespace {

// Asks the decoder for 4 channels whatever the file holds, so the buffer is width times height
// times 4 bytes: a 32 by 32 icon gives 4096. A file that cannot be decoded gives no icon.
std::optional<ImTextureID> load_extension_icon(const std::string& key, const std::string& file) {
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load(file.c_str(), &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  const std::span<const std::uint8_t> rgba(pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  ImTextureID id = ui::texture_store().create("extension-" + key, static_cast<std::uint32_t>(w),
                                              static_cast<std::uint32_t>(h), rgba, ui::PixelFormat::Rgba);
  // Released after the texture was created from it and before the id is checked, so a failed
  // creation frees the pixels too.
  stbi_image_free(pixels);
  if (!id) return std::nullopt;
  return id;
}

// Moves the key's texture from the old map into the new one and reads the file only when the old
// map has none. What stays in the old map is therefore no longer wanted.
void take_icon(BrowserApp& app, std::map<std::string, ImTextureID>& icons, const std::string& key,
               const std::string& file) {
  std::optional<ImTextureID> texture;
  if (auto old = app.extension_icons.find(key); old != app.extension_icons.end()) {
    texture = old->second;
    app.extension_icons.erase(old);
  } else {
    texture = load_extension_icon(key, file);
  }
  if (!texture) return;
  // A key met twice keeps the later texture and frees the earlier one, so the map holds one
  // texture for each key.
  if (auto there = icons.find(key); there != icons.end()) {
    ui::texture_store().free(there->second);
    there->second = *texture;
  } else {
    icons.emplace(key, *texture);
  }
}

}  // namespace

void rebuild_extension_views(BrowserApp& app) {
  if (!app.extensions_changed) return;
  app.extensions_changed = false;
  if (!app.extension_store) return;
  std::vector<InstalledExtension> installed = app.extension_store->list_installed_extensions();
  std::map<std::string, ImTextureID> icons;
  for (const InstalledExtension& e : installed)
    if (e.icon_file) take_icon(app, icons, e.id, *e.icon_file);
  // The prefix keeps a found extension apart from an installed one with the same id.
  for (const FoundExtension& f : app.found_extensions)
    if (f.icon_file) take_icon(app, icons, "c:" + f.id, *f.icon_file);
  // Only icons that take_icon did not claim are left here. They must be queued for freeing before
  // the next line overwrites the map, or their ids would be lost.
  for (auto& [key, texture] : app.extension_icons) app.textures_to_free.push_back(texture);
  app.extension_icons = std::move(icons);
  app.ui.extension_icon_ids = app.extension_icons;
  app.restart_needed = app.extension_store->extensions_need_restart();
  app.ui.extensions_restart_needed = app.restart_needed;
  // Moved only now, because the icon loop above still reads the list.
  app.ui.installed_extensions = std::move(installed);
  app.ui.found_extensions_view = app.found_extensions;
}

// The shown record follows the popup only while the engine still has one open. Otherwise both
// records are cleared, so one the engine has closed does not linger in the window.
void keep_extension_popup_record(BrowserApp& app) {
  if (app.extension_popup && app.engine && engine::has_extension_popup(*app.engine)) {
    app.extension_popup_shown = app.extension_popup;
    return;
  }
  app.extension_popup.reset();
  app.extension_popup_shown.reset();
}

}  // namespace kelvarin::app
