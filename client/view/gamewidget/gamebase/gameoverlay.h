// The rules of a running cloud game's idle limit and information overlay,
// as pure functions of their inputs, so that the session widget's timers
// only count and dispatch:
//  - idleTick: what one second of idleness does (warnings from 180 s every
//    30 s, the close at the limit);
//  - overlayText: the floating label's text from the statistics texts;
//  - isPoorNetwork: whether the statistics call for the poor-network tip.
//
// Threads: any; no state, no I/O.
#pragma once

#include <QString>

class GameOverlay {
public:
    static constexpr unsigned kWarnFrom = 180;  // seconds of idleness
    static constexpr unsigned kWarnEvery = 30;

    struct IdleTick {
        bool close = false;  // the limit is reached: close the window
        bool warn = false;   // show the warning with `remaining` seconds
        int remaining = 0;
    };
    // The tick that brought the idle count to `n` seconds with the limit
    // `limit` seconds (compared as unsigned numbers).
    static IdleTick idleTick(unsigned n, unsigned limit);
    // "若不继续操控当前游戏，%1秒后将自动退出".
    static QString idleWarning(int remaining);

    // The label's text: the network block (session id, round-trip time,
    // packet loss) and the picture block (resolution, frame rate), each only
    // when its switch is on, separated by a line break.
    static QString overlayText(bool network, bool picture, const QString& scId, const QString& rtt, const QString& loss,
                               const QString& resolution, const QString& fps);
    // Packet loss above 1.0 with a resolution that is not 720 lines, or
    // with a frame rate above 30. Texts that are no numbers read as 0.
    static bool isPoorNetwork(const QString& loss, const QString& resolution, const QString& fps);
    // "当前网络质量较差，建议调整分辨率和帧率".
    static QString poorNetworkTip();
};
