#include "kelvarin/ui/foundation/window_shell.h"

#include "kelvarin/ui/foundation/accessibility.h"
#include "free_memory_return.h"
#include "partial_present.h"
#include "sub_buffer_copy.h"
#include "x_windows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb_image_write.h>

namespace kelvarin::ui {
namespace {

// Shared with any thread that asks for a repaint.
std::atomic<std::uint32_t> g_repaint_event{0};    // SDL user event type, 0 while no window is open
std::atomic<bool> g_repaint_posted{false};        // one wake-up event in the queue at a time
std::atomic<bool> g_deadline_posted{false};       // one "deadline moved" event in the queue at a time
std::atomic<std::int64_t> g_repaint_deadline{0};  // steady-clock ms of the earliest delayed request; 0 none
std::atomic<std::uint64_t> g_repaint_count{0};

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The user event's code tells a request for a frame now (0) from a moved
// deadline (1), which only makes a waiting loop shorten its wait.
// How long a held key release may wait for a frame that comes anyway:
// well below the toolkit's key-repeat delay (275 ms).
constexpr std::chrono::milliseconds kKeyReleaseWait{50};

constexpr Sint32 kWakeNow = 0;
constexpr Sint32 kWakeDeadline = 1;

void post_wake(Sint32 code = kWakeNow) {
  std::uint32_t type = g_repaint_event.load();
  std::atomic<bool>& posted = code == kWakeNow ? g_repaint_posted : g_deadline_posted;
  if (type == 0 || posted.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  e.user.code = code;
  if (SDL_PushEvent(&e) != 1) posted.store(false);
}

std::uint16_t modifiers_of(Uint16 mod) {
  std::uint16_t m = 0;
  if (mod & KMOD_SHIFT) m |= modifiers::kShift;
  if (mod & KMOD_CTRL) m |= modifiers::kCtrl;
  if (mod & KMOD_ALT) m |= modifiers::kAlt;
  if (mod & KMOD_GUI) m |= modifiers::kSuper;
  return m;
}

int button_of(Uint8 sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

class GlTextureStore final : public TextureStore {
 public:
  ~GlTextureStore() override {
    for (auto& [id, name] : names_) {
      GLuint tex = id;
      glDeleteTextures(1, &tex);
    }
  }
  ImTextureID create(std::string_view name, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> pixels, PixelFormat format, TextureOptions options) override {
    std::vector<std::uint8_t> turned;
    const std::uint8_t* rgba = as_rgba(pixels, width, height, format, turned);
    if (!rgba) return nullptr;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, tex);
    GLint filter = options.linear ? GL_LINEAR : GL_NEAREST;
    GLint wrap = options.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba);
    names_[tex] = Named{std::string(name), width, height};
    auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
    changes_.push_back(TextureChange{id});  // a freed texture's name comes back with other pixels
    return id;
  }
  bool update(ImTextureID id, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
              PixelFormat format) override {
    auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    auto it = names_.find(tex);
    if (it == names_.end()) return false;
    std::vector<std::uint8_t> turned;
    const std::uint8_t* rgba = as_rgba(pixels, width, height, format, turned);
    if (!rgba) return false;
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // A page's picture every frame: the same size is written into the
    // storage the texture has, not a new one.
    if (it->second.width == width && it->second.height == height) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                      GL_UNSIGNED_BYTE, rgba);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, rgba);
      it->second.width = width;
      it->second.height = height;
    }
    changes_.push_back(TextureChange{id});
    return true;
  }
  bool update_part(ImTextureID id, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                   PixelFormat format, TexturePart part) override {
    auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    auto it = names_.find(tex);
    const bool fits =
        part.x <= width && part.y <= height && part.width <= width - part.x && part.height <= height - part.y;
    if (it == names_.end() || format != PixelFormat::Rgba || it->second.width != width || it->second.height != height ||
        !fits || pixels.size() < std::size_t(width) * height * 4)
      return update(id, width, height, pixels, format);
    if (part.width == 0 || part.height == 0) return true;
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(part.x), static_cast<GLint>(part.y),
                    static_cast<GLsizei>(part.width), static_cast<GLsizei>(part.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels.data() + (std::size_t(part.y) * width + part.x) * 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // A texel more on each side: linear filtering reaches into its neighbours.
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    changes_.push_back(TextureChange{id, (static_cast<float>(part.x) - 1) / w, (static_cast<float>(part.y) - 1) / h,
                                     (static_cast<float>(part.x + part.width) + 1) / w,
                                     (static_cast<float>(part.y + part.height) + 1) / h});
    return true;
  }
  // What textures changed since the last call: the present path asks
  // whether any of it shows.
  std::vector<TextureChange> take_changes() { return std::exchange(changes_, {}); }
  void free(ImTextureID id) override {
    auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    if (names_.erase(tex) == 0) return;
    glDeleteTextures(1, &tex);
  }
  std::size_t live_count() const override { return names_.size(); }

 private:
  struct Named {
    std::string name;
    std::uint32_t width = 0, height = 0;
  };
  // RGBA pixels are handed to GL as they are (a page's 33 MB are not
  // copied once more on the way); others are turned into `turned`.
  static const std::uint8_t* as_rgba(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                     PixelFormat format, std::vector<std::uint8_t>& turned) {
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    if (width == 0 || height == 0 || pixels.size() < bytes) return nullptr;
    if (format == PixelFormat::Rgba) return pixels.data();
    return to_rgba(pixels, width, height, format, turned) ? turned.data() : nullptr;
  }
  std::unordered_map<GLuint, Named> names_;  // UI thread only
  std::vector<TextureChange> changes_;       // UI thread only
};

const char* get_clipboard(void*) {
  thread_local std::string text;
  char* raw = SDL_GetClipboardText();
  text = raw ? raw : "";
  SDL_free(raw);
  return text.c_str();
}

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

// Keeps the input method's candidate window next to the text cursor.
void set_ime_position(int x, int y) {
  SDL_Rect r{x, y, 1, 20};
  SDL_SetTextInputRect(&r);
}

// The font atlas is coverage only. One byte a texel, read through a swizzle
// as white with that alpha, draws what the toolkit's RGBA copy would, at a
// quarter of the memory in the renderer and none on our side.
bool texture_swizzle_available() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major > 3 || (major == 3 && minor >= 3)) return true;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))))
      if (std::strcmp(name, "GL_ARB_texture_swizzle") == 0) return true;
  return false;
}

// Uploads the atlas of the current toolkit context as a texture of our own
// and frees the atlas's pixels on the CPU side. UI thread, GL context current.
GLuint upload_font_atlas() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const bool one_channel = texture_swizzle_available();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  if (one_channel) {
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  } else {
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  GLint last_texture = 0, last_alignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (one_channel) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    const GLint white_with_alpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)));
  // The glyphs' places stay; only the pixels go, which the texture now holds.
  atlas.ClearTexData();
  return tex;
}

}  // namespace

std::string_view window_title(bool private_window) { return private_window ? "Kelvarin Private" : "Kelvarin Browser"; }

namespace {

// One native child window: its own GL context (sharing the main one's
// textures and buffers) and toolkit context (sharing its fonts). UI thread.
struct ChildWindow {
  std::uint64_t identity = 0;
  SDL_Window* window = nullptr;
  Uint32 window_id = 0;
  std::uint64_t x_window = 0;  // 0 off X
  SDL_GLContext gl = nullptr;
  bool own_gl = false;  // false: it draws with the main window's context
  ImGuiContext* imgui = nullptr;
  ToolkitInput input;
  std::vector<InputEvent> pending;  // arrived since its last frame
  std::vector<InputEvent> events;   // those of its frame
  bool close_requested = false;
  bool shown = false;  // shown in the main window's present frame
  Uint64 last_frame = 0;

  ChildWindow() = default;
  ChildWindow(const ChildWindow&) = delete;
  ChildWindow& operator=(const ChildWindow&) = delete;
  ~ChildWindow() {
    if (imgui) ImGui::DestroyContext(imgui);
    if (own_gl && gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
  }
};

// The window an event belongs to; 0 for those of no window (quit, repaint).
Uint32 window_of(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_DROPFILE: return e.drop.windowID;
    default: return 0;
  }
}

}  // namespace

struct WindowShell::Impl {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ImGuiContext* imgui = nullptr;
  bool renderer_ready = false;
  bool renderer_objects = false;  // the toolkit renderer's shaders and buffers made
  GLuint font_texture = 0;        // ours, not the toolkit renderer's
  std::unique_ptr<GlTextureStore> textures;
  std::vector<InputEvent> events;
  ToolkitInput input;
  bool close_requested = false;
  Uint64 last_frame = 0;
  bool capture_requested = false;
  std::optional<WindowCapture> capture;
  ResizeHitTest hit_test;
  std::vector<InputEvent> early;  // input of the frames before the window stands
  int input_after_frames = 0;
  std::optional<SDL_Point> move_grab;                  // the pointer's place in the window while it moves it
  std::unique_ptr<AccessibilityBridge> accessibility;  // none when no bus is reachable
  Uint32 window_id = 0;
  std::uint64_t x_window = 0;  // 0 off X
  bool vsync = true;
  std::vector<std::uint8_t> icon_rgba;
  std::vector<std::unique_ptr<ChildWindow>> children;
  bool children_unavailable = false;  // a child window could not be opened: none is tried again
  // The present path: the drawing on the screen, whether the screen may
  // have lost it (exposed, resized, new fonts) and whether the back buffer
  // still holds it (a swap leaves the back buffer undefined).
  DrawingRecord shown;
  FreeMemoryReturn free_memory{FreeMemoryReturn::Clock::now()};
  bool present_whole = true;
  bool back_holds_shown = false;
  std::optional<SubBufferCopy> sub_copy;
  bool sub_copy_looked_for = false;
  PresentCounts present_counts;

  ChildWindow* child_by_window(Uint32 id) {
    if (id == 0) return nullptr;
    for (auto& c : children)
      if (c->window_id == id) return c.get();
    return nullptr;
  }
  ChildWindow* open_child(const ChildWindowSpec& spec);
  void close_unshown_children();
  void present_frame();
  void draw_whole(int fb_width, int fb_height);
  void draw_part(ImDrawData& data, PixelBox box, int fb_width, int fb_height);
  void presented_whole(int fb_width, int fb_height);
};

WindowShell::WindowShell() : impl_(std::make_unique<Impl>()) {}

std::expected<void, std::string> start_window_system() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return std::unexpected(std::string("The window system could not be started: ") + SDL_GetError());
  return {};
}

std::expected<std::unique_ptr<WindowShell>, std::string> WindowShell::open(const WindowOptions& options) {
  if (auto started = start_window_system(); !started) return std::unexpected(started.error());
  detail::survive_x_errors();
  detail::watch_x_events();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Nothing draws with depth or stencil: neither buffer is asked for (a
  // stencil buffer costs another 4 bytes a pixel of the window).
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  // A click that brings the window the keyboard focus is still a click. SDL
  // drops one that it handles within 10 ms of the focus, which is every such
  // click when events waited while a frame was busy (the engine starting).
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");

  std::unique_ptr<WindowShell> shell(new WindowShell());
  Impl& d = *shell->impl_;
  d.input_after_frames = options.input_after_frames;
  std::string title(window_title(options.private_window));
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
  d.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                              options.height, flags);
  if (!d.window) return std::unexpected(std::string("The window could not be opened: ") + SDL_GetError());
  d.window_id = SDL_GetWindowID(d.window);
  d.x_window = detail::x_window_of(d.window);
  d.vsync = options.vsync;
  d.icon_rgba = options.icon_rgba;
  if (options.icon_rgba.size() == 64u * 64u * 4u) {
    std::vector<std::uint8_t> icon = options.icon_rgba;
    if (SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_RGBA32)) {
      SDL_SetWindowIcon(d.window, surface);
      SDL_FreeSurface(surface);
    }
  }
  SDL_SetWindowMinimumSize(d.window, options.min_width, options.min_height);
  d.gl = SDL_GL_CreateContext(d.window);
  if (!d.gl) return std::unexpected(std::string("OpenGL 3 is not available: ") + SDL_GetError());
  SDL_GL_MakeCurrent(d.window, d.gl);
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);

  IMGUI_CHECKVERSION();
  d.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(d.imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no layout file beside the executable
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.BackendPlatformName = "kelvarin-sdl2";
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;
  io.ImeSetInputScreenPosFn = set_ime_position;
  ToolkitInput::configure_key_map();
  if (!ImGui_ImplOpenGL3_Init("#version 150"))
    return std::unexpected(std::string("The OpenGL renderer could not be started."));
  d.renderer_ready = true;
  d.textures = std::make_unique<GlTextureStore>();
  set_texture_store(d.textures.get());

  Uint32 type = SDL_RegisterEvents(1);
  if (type != static_cast<Uint32>(-1)) g_repaint_event.store(type);
  SDL_StartTextInput();
  d.last_frame = SDL_GetPerformanceCounter();
  // Without an accessibility bus the window works as before, unexported.
  if (options.accessibility)
    if (auto bridge = AccessibilityBridge::start(title)) d.accessibility = std::move(*bridge);
  return shell;
}

WindowShell::~WindowShell() {
  Impl& d = *impl_;
  g_repaint_event.store(0);
  d.accessibility.reset();
  if (d.imgui) ImGui::SetCurrentContext(d.imgui);
  d.children.clear();
  if (d.gl) SDL_GL_MakeCurrent(d.window, d.gl);
  set_texture_store(nullptr);
  d.textures.reset();
  if (d.font_texture) glDeleteTextures(1, &d.font_texture);
  if (d.renderer_ready) ImGui_ImplOpenGL3_Shutdown();
  if (d.imgui) ImGui::DestroyContext(d.imgui);
  if (d.gl) SDL_GL_DeleteContext(d.gl);
  if (d.window) SDL_DestroyWindow(d.window);
  SDL_Quit();
}

ImGuiContext* WindowShell::context() const { return impl_->imgui; }

const std::vector<InputEvent>& WindowShell::events() const { return impl_->events; }

bool WindowShell::close_requested() const { return impl_->close_requested; }

TextureStore& WindowShell::textures() { return *impl_->textures; }

void WindowShell::set_clipboard_text(std::string_view text) { SDL_SetClipboardText(std::string(text).c_str()); }

ImVec2 WindowShell::size() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(impl_->window, &w, &h);
  return ImVec2(static_cast<float>(w), static_cast<float>(h));
}

// The renderer's own objects are made before the first frame, which would
// make them with an RGBA upload of the whole atlas and so drop ours. A
// placeholder atlas (the toolkit's bitmap face alone) stands in for the
// upload they make.
void WindowShell::create_font_texture() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* fonts = io.Fonts;
  ImFontAtlas placeholder;
  io.Fonts = &placeholder;
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  io.Fonts = fonts;
  impl_->renderer_objects = true;
}

void WindowShell::reload_font_texture() {
  Impl& d = *impl_;
  ImGui::SetCurrentContext(d.imgui);
  // An atlas already uploaded keeps neither pixels nor faces to bake from:
  // nothing new to upload, and the texture holds its glyphs.
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (d.font_texture && atlas.ConfigData.empty() && !atlas.TexPixelsAlpha8 && !atlas.TexPixelsRGBA32 &&
      atlas.TexID == reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(d.font_texture)))
    return;
  if (!d.renderer_objects) create_font_texture();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  if (d.font_texture) glDeleteTextures(1, &d.font_texture);
  d.font_texture = upload_font_atlas();
  d.present_whole = true;  // the atlas may come back under its old name
}

FontTextureInfo WindowShell::font_texture_info() const {
  FontTextureInfo info;
  if (!impl_->font_texture) return info;
  GLint last_texture = 0, width = 0, height = 0;
  GLint bits[4] = {};
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glBindTexture(GL_TEXTURE_2D, impl_->font_texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &bits[0]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_GREEN_SIZE, &bits[1]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_BLUE_SIZE, &bits[2]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &bits[3]);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  info.texture = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(impl_->font_texture));
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height);
  info.bytes_per_texel = static_cast<std::uint32_t>((bits[0] + bits[1] + bits[2] + bits[3]) / 8);
  return info;
}

void WindowShell::begin_frame(std::chrono::milliseconds max_wait) {
  Impl& d = *impl_;
  ImGui::SetCurrentContext(d.imgui);
  d.events.clear();

  // Returns false only for a moved deadline, which asks for no frame by itself.
  auto take = [&](const SDL_Event& e) -> bool {
    const std::uint32_t repaint = g_repaint_event.load();
    if (repaint != 0 && e.type == repaint) {
      if (e.user.code == kWakeDeadline) {
        g_deadline_posted.store(false);
        return false;
      }
      g_repaint_posted.store(false);
      return true;
    }
    // A child window's input waits for its own frame; its close is its own.
    const Uint32 window_id = window_of(e);
    ChildWindow* child = d.child_by_window(window_id);
    // Late events of a child window already closed.
    if (!child && window_id != 0 && window_id != d.window_id) return true;
    std::vector<InputEvent>& out = child ? child->pending : d.events;
    bool& closing = child ? child->close_requested : d.close_requested;
    switch (e.type) {
      case SDL_QUIT:
        d.close_requested = true;
        d.events.emplace_back(CloseRequestEvent{});
        break;
      case SDL_WINDOWEVENT:
        if (!child) d.present_whole = true;  // exposed, resized, shown again: the screen may not hold the frame
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          closing = true;
          out.emplace_back(CloseRequestEvent{});
        } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          out.emplace_back(WindowFocusEvent{e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED});
        } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          out.emplace_back(WindowResizeEvent{e.window.data1, e.window.data2});
        } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
          out.emplace_back(PointerLeftEvent{});
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        KeyEvent k{e.key.keysym.sym, e.key.keysym.scancode, modifiers_of(e.key.keysym.mod), e.type == SDL_KEYDOWN,
                   e.key.repeat != 0};
        out.emplace_back(k);
        bool only_ctrl = (k.modifiers & (modifiers::kCtrl | modifiers::kAlt | modifiers::kSuper)) == modifiers::kCtrl;
        if (k.down && only_ctrl) {
          if (k.key == SDLK_c || k.key == SDLK_INSERT) out.emplace_back(CopyEvent{});
          if (k.key == SDLK_x) out.emplace_back(CutEvent{});
          if (k.key == SDLK_v) {
            char* raw = SDL_GetClipboardText();
            out.emplace_back(PasteEvent{raw ? raw : ""});
            SDL_free(raw);
          }
        }
        break;
      }
      case SDL_TEXTINPUT: out.emplace_back(TextInputEvent{e.text.text}); break;
      case SDL_TEXTEDITING: out.emplace_back(TextEditingEvent{e.edit.text, e.edit.start, e.edit.length}); break;
      case SDL_MOUSEMOTION:
        out.emplace_back(PointerMoveEvent{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int b = button_of(e.button.button);
        if (b >= 0)
          out.emplace_back(PointerButtonEvent{b, e.type == SDL_MOUSEBUTTONDOWN, static_cast<float>(e.button.x),
                                              static_cast<float>(e.button.y), e.button.clicks});
        break;
      }
      case SDL_MOUSEWHEEL: {
        float sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        out.emplace_back(WheelEvent{sign * static_cast<float>(e.wheel.x), sign * static_cast<float>(e.wheel.y)});
        break;
      }
      case SDL_SYSWMEVENT: {
        // A window destroyed from outside is closed, as by its close button.
        const std::uint64_t gone = e.syswm.msg ? detail::destroyed_x_window(*e.syswm.msg) : 0;
        if (gone == 0) return false;
        if (gone == d.x_window) {
          d.close_requested = true;
          d.events.emplace_back(CloseRequestEvent{});
        }
        for (auto& c : d.children)
          if (c->x_window == gone && !c->close_requested) {
            c->close_requested = true;
            c->pending.emplace_back(CloseRequestEvent{});
          }
        break;
      }
      case SDL_DROPFILE:
        if (e.drop.file) {
          out.emplace_back(DroppedFileEvent{e.drop.file});
          SDL_free(e.drop.file);
        }
        break;
      default: break;
    }
    return true;
  };

  // Wait only when nothing is pending: held-back input needs the next frame
  // now, a held key release only soon.
  std::int64_t longest = max_wait.count();
  if (d.input.only_key_releases_pending()) {
    longest = std::min<std::int64_t>(longest, kKeyReleaseWait.count());
  } else if (d.input.has_pending()) {
    longest = 0;
  }
  const std::int64_t give_up = steady_ms() + longest;
  for (;;) {
    std::int64_t wait = std::max<std::int64_t>(give_up - steady_ms(), 0);
    if (std::int64_t deadline = g_repaint_deadline.load(); deadline != 0)
      wait = std::clamp<std::int64_t>(deadline - steady_ms(), 0, wait);
    bool woken = false;
    SDL_Event e;
    if (wait > 0 ? SDL_WaitEventTimeout(&e, static_cast<int>(std::min<std::int64_t>(wait, INT32_MAX))) == 1
                 : SDL_PollEvent(&e) == 1)
      woken = take(e) || woken;
    while (SDL_PollEvent(&e) == 1) woken = take(e) || woken;
    if (woken || wait == 0) break;
    // Only a deadline moved (or a spurious wake): wait on until it is due.
    const std::int64_t deadline = g_repaint_deadline.load();
    if (steady_ms() >= give_up || (deadline != 0 && deadline <= steady_ms())) break;
  }
  if (std::int64_t deadline = g_repaint_deadline.load(); deadline != 0 && deadline <= steady_ms())
    g_repaint_deadline.compare_exchange_strong(deadline, 0);

  // The toolkit shows a window from its second frame on and lets it take
  // the pointer only then: input that came before (while the program was
  // starting) waits for it.
  if (ImGui::GetFrameCount() < d.input_after_frames) {
    d.early.insert(d.early.end(), d.events.begin(), d.events.end());
    d.events.clear();
    if (!d.early.empty()) request_repaint();
  } else if (!d.early.empty()) {
    d.events.insert(d.events.begin(), d.early.begin(), d.early.end());
    d.early.clear();
  }

  if (d.move_grab) {
    int gx = 0, gy = 0;
    if (SDL_GetGlobalMouseState(&gx, &gy) & SDL_BUTTON_LMASK) {
      SDL_SetWindowPosition(d.window, gx - d.move_grab->x, gy - d.move_grab->y);
      request_repaint_after(std::chrono::milliseconds(10));  // follow the pointer between its events
    } else {
      d.move_grab.reset();
    }
  }

  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0, fw = 0, fh = 0;
  SDL_GetWindowSize(d.window, &w, &h);
  SDL_GL_GetDrawableSize(d.window, &fw, &fh);
  io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
  if (w > 0 && h > 0)
    io.DisplayFramebufferScale =
        ImVec2(static_cast<float>(fw) / static_cast<float>(w), static_cast<float>(fh) / static_cast<float>(h));
  Uint64 now = SDL_GetPerformanceCounter();
  double dt = static_cast<double>(now - d.last_frame) / static_cast<double>(SDL_GetPerformanceFrequency());
  io.DeltaTime = dt > 0 ? static_cast<float>(dt) : 1.0f / 60.0f;
  d.last_frame = now;
  d.input.feed(d.events);
  // A key typed into a page wants the page's next picture shown the moment
  // it comes; a frame drawn at once only to release the key in the toolkit
  // would stand in its way (a frame can take tens of milliseconds to
  // present on a loaded machine). The picture's own frame releases it too.
  if (d.input.only_key_releases_pending()) {
    request_repaint_after(kKeyReleaseWait);
  } else if (d.input.has_pending()) {
    request_repaint();
  }

  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  SDL_ShowCursor(io.MouseDrawCursor ? SDL_DISABLE : SDL_ENABLE);
  if (d.accessibility) d.accessibility->begin_frame();
}

AccessibilityBridge* WindowShell::accessibility() { return impl_->accessibility.get(); }

void WindowShell::raise() {
  SDL_RaiseWindow(impl_->window);
  SDL_SetWindowInputFocus(impl_->window);
}

void WindowShell::finish_accessibility() {
  Impl& d = *impl_;
  if (!d.accessibility) return;
  int x = 0, y = 0;
  SDL_GetWindowPosition(d.window, &x, &y);
  const bool active = (SDL_GetWindowFlags(d.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  d.accessibility->end_frame(ImVec2(static_cast<float>(x), static_cast<float>(y)), active);
}

namespace {
void render(SDL_Window* window) {
  ImGui::Render();
  ImGuiIO& io = ImGui::GetIO();
  int fw = 0, fh = 0;
  SDL_GL_GetDrawableSize(window, &fw, &fh);
  (void)io;
  glViewport(0, 0, fw, fh);
  glClearColor(0.97f, 0.97f, 0.97f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}
}  // namespace

namespace {
WindowCapture read_frame(SDL_Window* window) {
  int fw = 0, fh = 0;
  SDL_GL_GetDrawableSize(window, &fw, &fh);
  WindowCapture capture{static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh), {}};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL rows run bottom-up.
  const std::size_t stride = static_cast<std::size_t>(fw) * 4;
  capture.rgba.resize(pixels.size());
  for (int y = 0; y < fh; ++y)
    std::memcpy(capture.rgba.data() + static_cast<std::size_t>(y) * stride,
                pixels.data() + static_cast<std::size_t>(fh - 1 - y) * stride, stride);
  for (std::size_t i = 3; i < capture.rgba.size(); i += 4) capture.rgba[i] = 255;
  return capture;
}

SDL_HitTestResult hit_test_of(SDL_Window* window, const SDL_Point* point, void* data) {
  auto* d = static_cast<WindowShell*>(data);
  if (d->maximized_or_fullscreen()) return SDL_HITTEST_NORMAL;
  (void)window;
  static constexpr SDL_HitTestResult kResults[] = {SDL_HITTEST_NORMAL,
                                                   SDL_HITTEST_RESIZE_LEFT,
                                                   SDL_HITTEST_RESIZE_TOPLEFT,
                                                   SDL_HITTEST_RESIZE_BOTTOMLEFT,
                                                   SDL_HITTEST_RESIZE_RIGHT,
                                                   SDL_HITTEST_RESIZE_TOPRIGHT,
                                                   SDL_HITTEST_RESIZE_BOTTOMRIGHT,
                                                   SDL_HITTEST_RESIZE_TOP,
                                                   SDL_HITTEST_RESIZE_BOTTOM};
  const int edge = d->resize_edge_at(static_cast<float>(point->x), static_cast<float>(point->y));
  return edge > 0 && edge < 9 ? kResults[edge] : SDL_HITTEST_NORMAL;
}
}  // namespace

void WindowShell::end_frame() {
  impl_->close_unshown_children();
  finish_accessibility();
  impl_->present_frame();
  impl_->free_memory.after_frame(FreeMemoryReturn::Clock::now(), !impl_->events.empty());
}

// A frame that draws what the screen shows goes nowhere; one that differs
// only where a texture changed is drawn and copied there alone; any other
// is drawn whole and swapped. The screen ends up the same either way.
void WindowShell::Impl::present_frame() {
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  int fw = 0, fh = 0;
  SDL_GL_GetDrawableSize(window, &fw, &fh);
  if (!sub_copy_looked_for) {
    sub_copy = SubBufferCopy::find(window);
    sub_copy_looked_for = true;
  }
  const std::vector<TextureChange> changes = textures->take_changes();
  const bool same = shown.replace(*data, fw, fh);
  PresentPlan plan =
      plan_present(same, present_whole || capture_requested, changed_on_screen(*data, fw, fh, changes), fw, fh);
  if (plan.kind == PresentKind::Part && !sub_copy) plan = PresentPlan{};
  present_whole = false;
  if (plan.kind == PresentKind::Nothing) {
    ++present_counts.nothing;
    return;
  }
  if (plan.kind == PresentKind::Part) {
    // Outside the part the back buffer must hold the shown frame; after a
    // swap it may hold anything, so the frame is drawn whole once.
    if (back_holds_shown) {
      clip_commands_to(*data, plan.box);
      draw_part(*data, plan.box, fw, fh);
    } else {
      draw_whole(fw, fh);
    }
    sub_copy->copy(plan.box, fh);
    back_holds_shown = true;
    ++present_counts.part;
    return;
  }
  draw_whole(fw, fh);
  if (capture_requested) {
    capture_requested = false;
    capture = read_frame(window);
    request_repaint();  // the capture is taken in the next frame
  }
  SDL_GL_SwapWindow(window);
  back_holds_shown = false;
  ++present_counts.whole;
}

void WindowShell::Impl::draw_whole(int fb_width, int fb_height) {
  glViewport(0, 0, fb_width, fb_height);
  glClearColor(0.97f, 0.97f, 0.97f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void WindowShell::Impl::draw_part(ImDrawData& data, PixelBox box, int fb_width, int fb_height) {
  glViewport(0, 0, fb_width, fb_height);
  glEnable(GL_SCISSOR_TEST);
  glScissor(box.x0, fb_height - box.y1, box.x1 - box.x0, box.y1 - box.y0);
  glClearColor(0.97f, 0.97f, 0.97f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
}

// A frame drawn whole and swapped by another path (the picture to a file).
void WindowShell::Impl::presented_whole(int fb_width, int fb_height) {
  shown.replace(*ImGui::GetDrawData(), fb_width, fb_height);
  textures->take_changes();
  present_whole = false;
  back_holds_shown = false;
  ++present_counts.whole;
}

PresentCounts WindowShell::present_counts() const { return impl_->present_counts; }

bool WindowShell::maximized_or_fullscreen() const {
  const Uint32 flags = SDL_GetWindowFlags(impl_->window);
  return (flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

void WindowShell::request_capture() { impl_->capture_requested = true; }

std::optional<WindowCapture> WindowShell::take_capture() {
  auto out = std::move(impl_->capture);
  impl_->capture.reset();
  return out;
}

void WindowShell::request_close() { impl_->close_requested = true; }

void WindowShell::minimize() { SDL_MinimizeWindow(impl_->window); }

void WindowShell::toggle_maximize() {
  if (maximized_or_fullscreen()) {
    SDL_RestoreWindow(impl_->window);
  } else {
    SDL_MaximizeWindow(impl_->window);
  }
}

void WindowShell::start_move() {
  if (maximized_or_fullscreen()) return;
  int gx = 0, gy = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_GetWindowPosition(impl_->window, &wx, &wy);
  impl_->move_grab = SDL_Point{gx - wx, gy - wy};
}

int WindowShell::resize_edge_at(float x, float y) const { return impl_->hit_test ? impl_->hit_test(x, y) : 0; }

void WindowShell::set_resize_hit_test(ResizeHitTest test) {
  impl_->hit_test = std::move(test);
  SDL_SetWindowHitTest(impl_->window, impl_->hit_test ? hit_test_of : nullptr, this);
}

std::expected<void, std::string> WindowShell::end_frame_to_png(const std::filesystem::path& path) {
  impl_->close_unshown_children();
  finish_accessibility();
  render(impl_->window);
  int fw = 0, fh = 0;
  SDL_GL_GetDrawableSize(impl_->window, &fw, &fh);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL rows run bottom-up.
  const std::size_t stride = static_cast<std::size_t>(fw) * 4;
  std::vector<std::uint8_t> flipped(pixels.size());
  for (int y = 0; y < fh; ++y)
    std::memcpy(flipped.data() + static_cast<std::size_t>(y) * stride,
                pixels.data() + static_cast<std::size_t>(fh - 1 - y) * stride, stride);
  for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
  auto written = write_png(path, static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh), flipped);
  SDL_GL_SwapWindow(impl_->window);
  impl_->presented_whole(fw, fh);
  return written;
}

ChildWindow* WindowShell::Impl::open_child(const ChildWindowSpec& spec) {
  if (children_unavailable) return nullptr;
  auto c = std::make_unique<ChildWindow>();
  c->identity = spec.identity;
  const int w = std::max(1, static_cast<int>(std::lround(std::max(spec.inner_size.x, spec.min_inner_size.x))));
  const int h = std::max(1, static_cast<int>(std::lround(std::max(spec.inner_size.y, spec.min_inner_size.y))));
  // Over the middle of the main window, as the page that opened it is there.
  int mx = 0, my = 0, mw = 0, mh = 0;
  SDL_GetWindowPosition(window, &mx, &my);
  SDL_GetWindowSize(window, &mw, &mh);
  const std::string title(spec.title);
  c->window = SDL_CreateWindow(title.c_str(), mx + std::max(0, (mw - w) / 2), my + std::max(0, (mh - h) / 2), w, h,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!c->window) {
    children_unavailable = true;
    return nullptr;
  }
  c->window_id = SDL_GetWindowID(c->window);
  c->x_window = detail::x_window_of(c->window);
  SDL_SetWindowMinimumSize(c->window, std::max(1, static_cast<int>(std::lround(spec.min_inner_size.x))),
                           std::max(1, static_cast<int>(std::lround(spec.min_inner_size.y))));
  if (icon_rgba.size() == 64u * 64u * 4u) {
    std::vector<std::uint8_t> icon = icon_rgba;
    if (SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_RGBA32)) {
      SDL_SetWindowIcon(c->window, surface);
      SDL_FreeSurface(surface);
    }
  }
  // Its own context in the main one's share group, so the page pictures and
  // the renderer's buffers made there draw here too; else the main context.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  c->gl = SDL_GL_CreateContext(c->window);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  c->own_gl = c->gl != nullptr;
  if (!c->gl) c->gl = gl;
  if (SDL_GL_MakeCurrent(c->window, c->gl) != 0) {
    SDL_GL_MakeCurrent(window, gl);
    children_unavailable = true;
    return nullptr;
  }
  // Its frames come inside the main window's: a wait for its display
  // refresh would halve the main window's rate.
  if (c->own_gl) SDL_GL_SetSwapInterval(0);
  SDL_GL_MakeCurrent(window, gl);

  ImGuiIO& main_io = ImGui::GetIO();
  c->imgui = ImGui::CreateContext(main_io.Fonts);
  ImGui::SetCurrentContext(c->imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.BackendPlatformName = "kelvarin-sdl2-child";
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;
  ToolkitInput::configure_key_map();
  ImGui::SetCurrentContext(imgui);
  c->last_frame = SDL_GetPerformanceCounter();
  SDL_RaiseWindow(c->window);
  SDL_SetWindowInputFocus(c->window);
  children.push_back(std::move(c));
  return children.back().get();
}

void WindowShell::Impl::close_unshown_children() {
  const auto before = children.size();
  std::erase_if(children, [](const std::unique_ptr<ChildWindow>& c) { return !c->shown || c->close_requested; });
  for (auto& c : children) c->shown = false;
  // Deleting a context can leave none current.
  if (children.size() != before) SDL_GL_MakeCurrent(window, gl);
}

bool WindowShell::show_child_window(const ChildWindowSpec& spec,
                                    const std::function<void(const ChildWindowFrame&)>& draw) {
  Impl& d = *impl_;
  ImGui::SetCurrentContext(d.imgui);
  ChildWindow* c = nullptr;
  for (auto& child : d.children)
    if (child->identity == spec.identity) c = child.get();
  if (!c) c = d.open_child(spec);
  if (!c) return false;
  c->shown = true;
  // An X error named its window, or the window went before its end was
  // told: it went without a word to us, and is not drawn into again.
  if (detail::x_window_failed(c->x_window) || !detail::x_window_stands(c->window)) c->close_requested = true;
  c->events = std::move(c->pending);
  c->pending.clear();
  if (c->close_requested) {
    draw(ChildWindowFrame{true, c->events});
    ImGui::SetCurrentContext(d.imgui);
    return true;
  }

  // The main window's look, as it stands in this frame.
  const ImGuiStyle style = ImGui::GetStyle();
  ImFont* font = ImGui::GetIO().FontDefault;
  const float font_scale = ImGui::GetIO().FontGlobalScale;
  ImGui::SetCurrentContext(c->imgui);
  ImGui::GetStyle() = style;
  ImGuiIO& io = ImGui::GetIO();
  io.FontDefault = font;
  io.FontGlobalScale = font_scale;
  int w = 0, h = 0, fw = 0, fh = 0;
  SDL_GetWindowSize(c->window, &w, &h);
  SDL_GL_GetDrawableSize(c->window, &fw, &fh);
  io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
  if (w > 0 && h > 0)
    io.DisplayFramebufferScale =
        ImVec2(static_cast<float>(fw) / static_cast<float>(w), static_cast<float>(fh) / static_cast<float>(h));
  const Uint64 now = SDL_GetPerformanceCounter();
  const double dt = static_cast<double>(now - c->last_frame) / static_cast<double>(SDL_GetPerformanceFrequency());
  io.DeltaTime = dt > 0 ? static_cast<float>(dt) : 1.0f / 60.0f;
  c->last_frame = now;
  c->input.feed(c->events);
  if (c->input.has_pending()) request_repaint();
  ImGui::NewFrame();
  draw(ChildWindowFrame{false, c->events});
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();

  SDL_GL_MakeCurrent(c->window, c->gl);
  glViewport(0, 0, fw, fh);
  glClearColor(0.97f, 0.97f, 0.97f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The renderer's state lives with the main window's toolkit context.
  ImGui::SetCurrentContext(d.imgui);
  ImGui_ImplOpenGL3_RenderDrawData(data);
  SDL_GL_SwapWindow(c->window);
  SDL_GL_MakeCurrent(d.window, d.gl);
  return true;
}

void WindowShell::set_child_window_title(std::uint64_t identity, std::string_view title) {
  for (auto& c : impl_->children)
    if (c->identity == identity) SDL_SetWindowTitle(c->window, std::string(title).c_str());
}

std::size_t WindowShell::child_window_count() const { return impl_->children.size(); }

std::expected<void, std::string> write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint8_t>& rgba) {
  if (width == 0 || height == 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4)
    return std::unexpected(std::string("There is no picture to save."));
  if (stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba.data(),
                     static_cast<int>(width * 4)) == 0)
    return std::unexpected("The picture could not be written to " + path.string() + ".");
  return {};
}

void request_repaint() {
  g_repaint_count.fetch_add(1);
  post_wake();
}

void request_repaint_after(std::chrono::milliseconds delay) {
  g_repaint_count.fetch_add(1);
  if (delay.count() <= 0) {
    post_wake();
    return;
  }
  const std::int64_t when = steady_ms() + delay.count();
  std::int64_t current = g_repaint_deadline.load();
  bool moved = false;
  while (current == 0 || when < current) {
    if (g_repaint_deadline.compare_exchange_weak(current, when)) {
      moved = true;
      break;
    }
  }
  // A waiting loop shortens its wait to the new deadline; it does not draw
  // a frame before then (a screen asking every frame must not spin).
  if (moved) post_wake(kWakeDeadline);
}

std::uint64_t repaint_request_count() { return g_repaint_count.load(); }

}  // namespace kelvarin::ui
