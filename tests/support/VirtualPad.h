// A game controller made by SDL's virtual joystick driver, as the gamepad
// tests attach it. Header only; for tests that link SDL. Call it where the
// test's SDL joystick work runs (its SDL thread, when the library owns one).
#pragma once

#include <SDL.h>

namespace testsupport {

// Attaches a pad of that name and layout; its rumble, if given, is called
// with `userdata`. Returns the new pad's device index, or -1 (SDL_GetError()
// says why).
inline int AttachVirtualPad(const char* name, int axes = 6, int buttons = 16, int hats = 1,
                            int (*rumble)(void*, Uint16, Uint16) = nullptr, void* userdata = nullptr) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    desc.Rumble = rumble;
    desc.userdata = userdata;
    return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace testsupport
