// The front mark's colour and how a picture shows it (chromium_front_mark.h);
// Core's calls that draw it and take it off.
#include "chromium_front_mark.h"

#include <algorithm>
#include <cstdlib>

#include "chromium_core.h"

namespace kelvarin::cef::chromium {

namespace {

// Colour conversion on the way to the window moves a channel by a step or
// two; the marks of nearby switches differ far more than this.
constexpr int kMarkSlack = 4;

bool near_mark(const uint8_t* bgra, uint32_t colour) {
  const int want[3] = {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>((colour >> 16) & 0xFF)};
  for (int i = 0; i < 3; ++i)
    if (std::abs(bgra[i] - want[i]) > kMarkSlack) return false;
  return true;
}

}  // namespace

uint32_t front_mark_colour(uint64_t turn) {
  // Red stays low, far from the white of an empty page; green and blue step
  // by odd amounts, so they come back only after 256 switches.
  const uint32_t g = static_cast<uint32_t>((turn * 73) & 0xFF);
  const uint32_t b = static_cast<uint32_t>((0x5A + turn * 151) & 0xFF);
  return 0x1F0000u | (g << 8) | b;
}

bool shows_front_mark(const WindowPicture& picture, uint32_t colour) {
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0) return false;
  const uint8_t* p = picture.pixels.get();
  // Two pixels of the square: a page's own corner rarely has even one.
  const int x = std::min(1, picture.width - 1), y = std::min(1, picture.height - 1);
  return near_mark(p, colour) && near_mark(p + (static_cast<size_t>(y) * picture.width + x) * 4, colour);
}

// Any thread, under shared_mu: the square goes into the page's overlay,
// which needs the document's domain on. Outside a switch both are off.
void Core::draw_front_mark(const std::string& session, uint32_t colour, std::function<void()> drawn) {
  send("DOM.enable", Json::object(), session);
  send("Overlay.enable", Json::object(), session);
  send("Overlay.highlightRect",
       {{"x", 0},
        {"y", 0},
        {"width", kFrontMarkSide},
        {"height", kFrontMarkSide},
        {"color", {{"r", (colour >> 16) & 0xFF}, {"g", (colour >> 8) & 0xFF}, {"b", colour & 0xFF}, {"a", 1}}}},
       session, drawn ? [drawn](const Json&) { drawn(); } : std::function<void(const Json&)>());
}

// Any thread, under shared_mu: the overlay, and the square with it, is
// switched off again, and so is the document's domain.
void Core::take_off_front_mark(const std::string& session) {
  send("Overlay.disable", Json::object(), session);
  send("DOM.disable", Json::object(), session);
}

// The reader thread: a new main document of the front tab starts without
// the mark its page was asked for; it is asked for again at once.
void Core::mark_new_document(const std::shared_ptr<Tab>& tab) {
  std::lock_guard lock(shared_mu);
  const auto& s = shared;
  if (!s.ready && !s.marked && !s.marking.empty() && s.marking == tab->session_id) draw_front_mark(s.marking, s.mark);
}

// Any thread, not under shared_mu: the mark is asked for again, less often
// each time, until a picture of the switch shows it: a document that
// commits meanwhile starts without it, and a page held up by a dialog or a
// busy script draws it late.
void Core::keep_front_mark(int column, uint64_t turn, std::chrono::milliseconds wait) {
  std::weak_ptr<Core> weak = weak_from_this();
  after(wait, [weak, column, turn, wait] {
    auto c = weak.lock();
    if (!c) return;
    {
      std::lock_guard lock(c->shared_mu);
      const auto& s = c->shared;
      if (s.column != column || s.switches != turn || s.ready || s.marked || s.marking.empty()) return;
      c->draw_front_mark(s.marking, s.mark);
    }
    c->keep_front_mark(column, turn, std::min(wait * 2, std::chrono::milliseconds(2000)));
  });
}

}  // namespace kelvarin::cef::chromium
