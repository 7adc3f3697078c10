// The one-operation interface through which the session core (or the host,
// through KQ_UpdateData) hands a game window a message:
//   kind 0 T_VideoFrame, 1 T_MousePos, 2 T_MouseStyle, 3 T_GamePadMotor.
// The record belongs to the caller and is valid only during the call.
#pragma once

#include "winkqsdk.h"

class CGameMsgCallBack {
public:
    virtual ~CGameMsgCallBack() = default;
    virtual void OnMessage(int kind, void* data) = 0;
};
