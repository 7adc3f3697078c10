// The hot keys' virtual-key to keysym table (no display needed).
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "hotkey.h"

namespace {

// Rows sit at the ends of the ranges: A and Z, 0 and 9, F1 and F24. Letters map to the lower-case
// keysym. A key without a counterpart gives 0, as does 0x88, the code just after F24.
TEST(HotKeyTable, VirtualKeysMapToKeysyms) {
    struct Case {
        uint32_t vk;
        unsigned long keysym;
    } cases[] = {
        {0x41, XK_a},          {0x5A, XK_z},          {0x30, XK_0},         {0x39, XK_9},
        {0x70, XK_F1},         {0x87, XK_F24},        {0xC0, XK_grave},     {0xBB, XK_equal},
        {0xBD, XK_minus},      {0xBA, XK_semicolon},  {0xBC, XK_comma},     {0xBE, XK_period},
        {0xBF, XK_slash},      {0xDB, XK_bracketleft}, {0xDD, XK_bracketright}, {0xDC, XK_backslash},
        {0xDE, XK_apostrophe}, {0x6A, XK_KP_Multiply}, {0x20, XK_space},    {0x1B, XK_Escape},
        {0x0D, XK_Return},     {0x21, XK_Prior},      {0x22, XK_Next},      {0x2A, XK_Print},
        {0xAD, 0x1008FF12UL},  {0xB2, 0x1008FF15UL},
        // no key
        {0x00, 0},             {0x5B, 0},             {0x88, 0},            {0xFF, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.keysym, win::VirtualKeyToKeysym(c.vk)) << std::hex << c.vk;
}

// Nothing has been registered, so each call must answer with its empty result: -1 for the
// descriptor, no messages, and false for removing an unknown id. None of them may need a display.
TEST(HotKeyTable, WithoutARegistrationThereIsNoConnection) {
    EXPECT_EQ(-1, win::HotKeyEventFd());
    EXPECT_TRUE(win::TakeHotKeyMessages().empty());
    EXPECT_FALSE(win::UnregisterHotKey(0xC1));
}

}  // namespace
