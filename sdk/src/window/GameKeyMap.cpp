/*
 * Translates between SDL scancodes and Windows virtual-key codes in both directions. Letters,
 * digits and function keys are computed as offsets within contiguous ranges; the other keys come
 * from one constant table, searched row by row. A scancode gives at most one code, but a code may
 * belong to several keys: the single-result reverse lookup settles this by table order, and the
 * list version starts from its answer and adds the rest. The functions change no shared state, so
 * the event thread and other threads can call them at once.
 */
#include "GameKeyMap.h"

namespace {

// One table row. A scancode appears in one row only, while a vk may repeat; among rows sharing a
// vk, the earliest is the key the single reverse lookup returns, so reordering them changes
// results.
struct KeyPair {
    SDL_Scancode scancode;
    uint32_t vk;
};

// Keys beyond letters, digits and function keys.
// The game machine reads these Windows virtual-key codes: fixed by the design.
const KeyPair kKeys[] = {
    {SDL_SCANCODE_RETURN, 0x0D},       {SDL_SCANCODE_ESCAPE, 0x1B},       {SDL_SCANCODE_BACKSPACE, 0x08},
    {SDL_SCANCODE_TAB, 0x09},          {SDL_SCANCODE_SPACE, 0x20},        {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_EQUALS, 0xBB},       {SDL_SCANCODE_LEFTBRACKET, 0xDB},  {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_BACKSLASH, 0xDC},    {SDL_SCANCODE_NONUSHASH, 0xDC},    {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_APOSTROPHE, 0xDE},   {SDL_SCANCODE_GRAVE, 0xC0},        {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_PERIOD, 0xBE},       {SDL_SCANCODE_SLASH, 0xBF},        {SDL_SCANCODE_CAPSLOCK, 0x14},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C},  {SDL_SCANCODE_SCROLLLOCK, 0x91},   {SDL_SCANCODE_PAUSE, 0x13},
    {SDL_SCANCODE_INSERT, 0x2D},       {SDL_SCANCODE_HOME, 0x24},         {SDL_SCANCODE_PAGEUP, 0x21},
    {SDL_SCANCODE_DELETE, 0x2E},       {SDL_SCANCODE_END, 0x23},          {SDL_SCANCODE_PAGEDOWN, 0x22},
    {SDL_SCANCODE_RIGHT, 0x27},        {SDL_SCANCODE_LEFT, 0x25},         {SDL_SCANCODE_DOWN, 0x28},
    {SDL_SCANCODE_UP, 0x26},           {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_KP_DIVIDE, 0x6F},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A},  {SDL_SCANCODE_KP_MINUS, 0x6D},     {SDL_SCANCODE_KP_PLUS, 0x6B},
    {SDL_SCANCODE_KP_ENTER, 0x0D},     {SDL_SCANCODE_KP_1, 0x61},         {SDL_SCANCODE_KP_2, 0x62},
    {SDL_SCANCODE_KP_3, 0x63},         {SDL_SCANCODE_KP_4, 0x64},         {SDL_SCANCODE_KP_5, 0x65},
    {SDL_SCANCODE_KP_6, 0x66},         {SDL_SCANCODE_KP_7, 0x67},         {SDL_SCANCODE_KP_8, 0x68},
    {SDL_SCANCODE_KP_9, 0x69},         {SDL_SCANCODE_KP_0, 0x60},         {SDL_SCANCODE_KP_PERIOD, 0x6E},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2}, {SDL_SCANCODE_APPLICATION, 0x5D}, {SDL_SCANCODE_MENU, 0x5D},
    {SDL_SCANCODE_LCTRL, 0xA2},        {SDL_SCANCODE_LSHIFT, 0xA0},       {SDL_SCANCODE_LALT, 0xA4},
    {SDL_SCANCODE_LGUI, 0x5B},         {SDL_SCANCODE_RCTRL, 0xA3},        {SDL_SCANCODE_RSHIFT, 0xA1},
    {SDL_SCANCODE_RALT, 0xA5},         {SDL_SCANCODE_RGUI, 0x5C},         {SDL_SCANCODE_MUTE, 0xAD},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},   {SDL_SCANCODE_VOLUMEUP, 0xAF},     {SDL_SCANCODE_AUDIONEXT, 0xB0},
    {SDL_SCANCODE_AUDIOPREV, 0xB1},    {SDL_SCANCODE_AUDIOSTOP, 0xB2},    {SDL_SCANCODE_AUDIOPLAY, 0xB3},
    {SDL_SCANCODE_KP_EQUALS, 0x92},    {SDL_SCANCODE_SLEEP, 0x5F},        {SDL_SCANCODE_LANG1, 0x15},
    {SDL_SCANCODE_LANG2, 0x19},
};

}  // namespace

uint32_t ScancodeToVirtualKey(SDL_Scancode sc) {
    // The offset from A carries over: SDL_SCANCODE_C is 2 past A, giving 0x41 + 2 = 0x43.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 0x41 + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return 0x31 + (sc - SDL_SCANCODE_1);
    // SDL places 0 after 9, whereas its virtual-key code comes before that of 1, so the offset
    // used for 1 to 9 would give 0x3A here.
    if (sc == SDL_SCANCODE_0) return 0x30;
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 0x70 + (sc - SDL_SCANCODE_F1);
    // F13 to F24 need their own range because SDL does not number them directly after F12, though
    // the virtual-key codes run on from 0x7B to 0x7C.
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 0x7C + (sc - SDL_SCANCODE_F13);
    for (const KeyPair& k : kKeys) {
        if (k.scancode == sc) return k.vk;
    }
    return 0;
}

SDL_Scancode VirtualKeyToScancode(uint32_t vk) {
    // The table holds only the sided codes (0xA0 to 0xA5), so without these cases a neutral code
    // would end as unknown. The round trip is therefore not exact: 0x10 gives left Shift, which
    // maps back to 0xA0.
    switch (vk) {
    case 0x10: return SDL_SCANCODE_LSHIFT;
    case 0x11: return SDL_SCANCODE_LCTRL;
    case 0x12: return SDL_SCANCODE_LALT;
    default: break;
    }
    if (vk >= 0x41 && vk <= 0x5A) return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (vk - 0x41));
    if (vk >= 0x31 && vk <= 0x39) return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (vk - 0x31));
    if (vk == 0x30) return SDL_SCANCODE_0;
    if (vk >= 0x70 && vk <= 0x7B) return static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + (vk - 0x70));
    if (vk >= 0x7C && vk <= 0x87) return static_cast<SDL_Scancode>(SDL_SCANCODE_F13 + (vk - 0x7C));
    // The first matching row wins: 0x0D gives Return, not keypad Enter, which stands further down.
    for (const KeyPair& k : kKeys) {
        if (k.vk == vk) return k.scancode;
    }
    return SDL_SCANCODE_UNKNOWN;
}

std::vector<SDL_Scancode> VirtualKeyToScancodes(uint32_t vk) {
    // Answered before the single lookup, which would name only the left key; no table row carries
    // a neutral code to add the right one.
    switch (vk) {
    case 0x10: return {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT};
    case 0x11: return {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL};
    case 0x12: return {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT};
    default: break;
    }
    std::vector<SDL_Scancode> out;
    const SDL_Scancode first = VirtualKeyToScancode(vk);
    if (first == SDL_SCANCODE_UNKNOWN) return out;
    out.push_back(first);
    // Letters, digits and function keys have one key each; the table may
    // name further keys of the code.
    for (const KeyPair& k : kKeys) {
        // Skipping the first key keeps it from being listed twice: for 0x0D, Return is already in
        // the list and only keypad Enter is added.
        if (k.vk == vk && k.scancode != first) out.push_back(k.scancode);
    }
    return out;
}
