// The one-operation interface through which the session core (or the host,
// through KQ_UpdateData) hands a game window a message:
//   kind 0 T_VideoFrame, 1 T_MousePos, 2 T_MouseStyle, 3 T_GamePadMotor.
// The record belongs to the caller and is valid only during the call.
#pragma once

#include <memory>

#include "winkqsdk.h"

class CGameMsgCallBack {
public:
    virtual ~CGameMsgCallBack() = default;
    virtual void OnMessage(int kind, void* data) = 0;
    // A frame of the session's link (kind 0), with a share in what holds
    // its planes, or null. With a share the planes stay valid and unchanged
    // for as long as the receiver keeps a copy of it; without, only during
    // the call.
    virtual void OnVideoFrame(const T_VideoFrame& frame, const std::shared_ptr<const void>& planes) {
        (void)planes;
        T_VideoFrame record = frame;
        OnMessage(0, &record);
    }
};
