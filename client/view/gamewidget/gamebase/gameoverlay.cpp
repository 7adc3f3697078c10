/*
 * Turns idle seconds and statistics texts into decisions and display texts, keeping nothing
 * between calls.
 */
#include "view/gamewidget/gamebase/gameoverlay.h"

GameOverlay::IdleTick GameOverlay::idleTick(unsigned n, unsigned limit) {
    IdleTick t;
    t.close = n >= limit;
    // With a limit of 300, 180 warns with 120 seconds left and 210 with 90; at 300 both close and
    // warn are set, with 0 left.
    if (n >= kWarnFrom && n % kWarnEvery == 0) {
        t.warn = true;
        t.remaining = static_cast<int>(limit - n);
    }
    return t;
}

QString GameOverlay::idleWarning(int remaining) {
    return QString::fromUtf8("若不继续操控当前游戏，%1秒后将自动退出").arg(remaining);
}

QString GameOverlay::overlayText(bool network, bool picture, const QString& scId, const QString& rtt,
                                 const QString& loss, const QString& resolution, const QString& fps) {
    QString text;
    // The three-text arg() fills all places in one pass, so a "%2" inside scId stays as it is.
    if (network) text = QString::fromUtf8("会话ID: %1\n网络延迟：%2ms\n网络丢包：%3%").arg(scId, rtt, loss);
    if (picture) {
        if (!text.isEmpty()) text += "\n";
        text += QString::fromUtf8("分辨率：%1P\n帧率：%2fps").arg(resolution, fps);
    }
    return text;
}

bool GameOverlay::isPoorNetwork(const QString& loss, const QString& resolution, const QString& fps) {
    const float lost = loss.toFloat();  // 0 for a text that is no number
    // Written as a negation so that a loss that reads as NaN is refused too.
    if (!(lost > 1.0f)) return false;
    if (!resolution.isEmpty() && !resolution.contains("720")) return true;
    return !fps.isEmpty() && fps.toInt() > 30;
}

QString GameOverlay::poorNetworkTip() { return QString::fromUtf8("当前网络质量较差，建议调整分辨率和帧率"); }
