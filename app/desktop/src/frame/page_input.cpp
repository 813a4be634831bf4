/*
 * Translates a batch of window input events into the engine's own event types, keeping their
 * order. page_input_events visits each event and appends at most one result, sending key codes and
 * button numbers through the two lookup functions. Nothing is remembered between calls.
 */
#include "frame/page_input.h"

#include "common/overload.h"

#include <SDL_keycode.h>

namespace kelvarin::app {
namespace {

// A key without a name here still goes out, as Other, so its press and release are not lost.
// Return and keypad Enter become the same key.
engine::InputKey key_of(std::int32_t sdl_key) {
  using K = engine::InputKey;
  switch (sdl_key) {
    case SDLK_DOWN: return K::ArrowDown;
    case SDLK_LEFT: return K::ArrowLeft;
    case SDLK_RIGHT: return K::ArrowRight;
    case SDLK_UP: return K::ArrowUp;
    case SDLK_ESCAPE: return K::Escape;
    case SDLK_TAB: return K::Tab;
    case SDLK_BACKSPACE: return K::Backspace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return K::Enter;
    case SDLK_DELETE: return K::Delete;
    case SDLK_HOME: return K::Home;
    case SDLK_END: return K::End;
    case SDLK_PAGEUP: return K::PageUp;
    case SDLK_PAGEDOWN: return K::PageDown;
    case SDLK_a: return K::A;
    case SDLK_y: return K::Y;
    case SDLK_z: return K::Z;
    default: return K::Other;
  }
}

// Button 1 is the secondary and 2 the middle one, which is ImGui's numbering and not SDL's. Button
// 0 and any unlisted number count as primary.
engine::PointerButton button_of(int button) {
  switch (button) {
    case 1: return engine::PointerButton::Secondary;
    case 2: return engine::PointerButton::Middle;
    case 3: return engine::PointerButton::Extra1;
    case 4: return engine::PointerButton::Extra2;
    default: return engine::PointerButton::Primary;
  }
}

}  // namespace

std::vector<engine::InputEvent> page_input_events(std::span<const ui::InputEvent> events) {
  std::vector<engine::InputEvent> out;
  for (const ui::InputEvent& event : events) {
    // The generic handler at the end takes event types not named above it and adds nothing, so a
    // new type compiles without a handler but never reaches the output.
    std::visit(Overload{
                   [&](const ui::KeyEvent& e) {
                     // The three flags are positional: shift, ctrl, alt. Other modifier bits are
                     // not passed on.
                     engine::InputModifiers m{(e.modifiers & ui::modifiers::kShift) != 0,
                                              (e.modifiers & ui::modifiers::kCtrl) != 0,
                                              (e.modifiers & ui::modifiers::kAlt) != 0};
                     out.emplace_back(engine::KeyInput{key_of(e.key), e.down, m});
                   },
                   [&](const ui::TextInputEvent& e) { out.emplace_back(engine::TextInput{e.text}); },
                   [&](const ui::PointerMoveEvent& e) {
                     out.emplace_back(engine::PointerMovedInput{e.x, e.y});
                   },
                   [&](const ui::PointerButtonEvent& e) {
                     out.emplace_back(engine::PointerButtonInput{e.x, e.y, button_of(e.button), e.down});
                   },
                   [&](const ui::PointerLeftEvent&) { out.emplace_back(engine::PointerGoneInput{}); },
                   [&](const ui::WheelEvent& e) {
                     // The deltas are passed on unscaled and labelled as lines, so they must
                     // already be in lines, not pixels.
                     out.emplace_back(engine::WheelInput{engine::WheelUnit::Line, e.dx, e.dy});
                   },
                   [&](const ui::CopyEvent&) { out.emplace_back(engine::CopyInput{}); },
                   [&](const ui::CutEvent&) { out.emplace_back(engine::CutInput{}); },
                   [&](const ui::PasteEvent& e) { out.emplace_back(engine::PasteInput{e.text}); },
                   [&](const auto&) {},
               },
               event);
  }
  return out;
}

}  // namespace kelvarin::app
