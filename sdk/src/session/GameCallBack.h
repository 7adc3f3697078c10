// The game window's input sink: how a window hands local mouse, keyboard,
// gamepad and lock-key state to its session. The session object implements it;
// the window only holds a pointer to it and never owns it.
#pragma once

#include <cstdint>
#include <list>

#include "winkqsdk.h"

class GameCallBack {
public:
    virtual ~GameCallBack() = default;
    // Position in pixels of the window's drawing rectangle and that rectangle's
    // size; relative motion -127..127; button bits 1 left, 2 right, 4 middle;
    // wheel +1, -1 or 0.
    virtual void OnMouse(int posx, int posy, int width, int height, int8_t relativex, int8_t relativey, uint8_t btn,
                         int8_t wheel) = 0;
    // The held keys followed by the key of this event.
    virtual void OnKeyboard(std::list<T_KeyboardEvent> keys) = 0;
    // XInput-style pad state of one player.
    virtual int OnGamePad(uint8_t player, uint16_t wButtons, uint8_t bLeftTrigger, uint8_t bRightTrigger, int16_t LX,
                          int16_t LY, int16_t RX, int16_t RY) = 0;
    // Asks the session to send the lock-key state.
    virtual int SendDeviceState() = 0;
};
