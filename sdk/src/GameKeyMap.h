// Windows virtual-key codes of the keys SDL reports, by their position on the
// keyboard (SDL scancode), so that a key sent to the game machine carries the
// same code whichever keyboard layout the local desktop uses.
#pragma once

#include <SDL2/SDL_scancode.h>
#include <cstdint>

// 0 for a key without a virtual-key code.
uint32_t ScancodeToVirtualKey(SDL_Scancode scancode);
// SDL_SCANCODE_UNKNOWN for a code no key has. Left/right-neutral codes
// (Shift 0x10, Control 0x11, Alt 0x12) give the left key.
SDL_Scancode VirtualKeyToScancode(uint32_t vk);
