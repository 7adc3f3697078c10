// Windows virtual-key codes of the keys SDL reports, by their position on the
// keyboard (SDL scancode), so that a key sent to the game machine carries the
// same code whichever keyboard layout the local desktop uses.
#pragma once

#include <SDL2/SDL_scancode.h>
#include <cstdint>
#include <vector>

// 0 for a key without a virtual-key code.
uint32_t ScancodeToVirtualKey(SDL_Scancode scancode);
// SDL_SCANCODE_UNKNOWN for a code no key has. Left/right-neutral codes
// (Shift 0x10, Control 0x11, Alt 0x12) give the left key.
SDL_Scancode VirtualKeyToScancode(uint32_t vk);
// Every scancode whose key sends the code, in table order (empty for a code no
// key has). Some codes belong to more than one key: Enter and keypad Enter
// (0x0D), backslash and the ISO "#" key (0xDC), Application and Menu (0x5D);
// a neutral code (0x10, 0x11, 0x12) gives its left and right keys.
std::vector<SDL_Scancode> VirtualKeyToScancodes(uint32_t vk);
