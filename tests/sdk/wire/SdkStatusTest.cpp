// Status texts: the CP936 bytes of every code and their formatting.

#include "GameClient.h"
#include "HostRecorder.h"
#include "SdkStatus.h"
#include "codepage.h"
#include "winkqsdk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testsupport::HostEvent;
using testsupport::HostRecorder;
using namespace sdkstatus;

// The text of CP936 bytes in UTF-8.
std::string Utf8(const std::string& cp936) { return win::AnsiToUtf8(cp936); }

// The variant picks between several texts of one code; codes with a single text use 0.
struct TextCase {
    int code;
    int variant;
    const char* utf8;
};

// The texts are format strings as stored, with %d or %s still unfilled. A changed placeholder here
// must match what FormatText passes for that code.
const TextCase kTexts[] = {
    {kInitSucc, 0, "启动游戏初始化成功"},
    {kInitConnectFail, 0, "启动游戏初始化连接失败[%d]"},
    {kInitAuthFail, 0, "启动游戏初始化认证失败[%d]"},
    {kMsRegistered, 0, "启动游戏消息交换成功"},
    {kMsTimeout, 0, "启动游戏失败，消息交换异常"},
    {kMsAuthFail, 0, "启动游戏失败，消息交换签名认证异常[%d]"},
    {kLinkConnected, 0, "启动游戏服务连接成功"},
    {kLinkFail, kLinkFailError, "服务无法建立连接，请稍后尝试"},
    {kLinkFail, kLinkFailTimeout, "启动游戏失败，服务连接失败或超时"},
    {kLinkLost, 0, "服务连接丢失，请稍后重新尝试连接"},
    {kFirstFrame, 0, "游戏视频流接收成功"},
    {kFirstFrameTimeout, 0, "启动游戏失败，视频流接收失败或超时"},
    {kGameStarted, 0, "游戏启动成功"},
    {kGameStopped, 0, "成功停止游戏"},
    {kMsSessionEnd, 0, "游戏退出[%d]"},
    {kServerError, 0, "游戏退出[%d]"},
    {kStartRefused, 0, "启动游戏失败[%d]"},
    {kRunFail, 0, "游戏运行失败[%d]"},
    {kRunAbnormal, 0, "游戏运行异常[%d]"},
    {kLevelSucc, 0, "服务等级切换成功"},
    {kLevelFail, 0, "服务等级切换失败[%d]"},
    {kRestartSucc, 0, "重启游戏成功"},
    {kRestartFail, 0, "重启游戏失败[%d]"},
    {kHangUpSucc, 0, "游戏挂机成功"},
    {kHangUpFail, 0, "游戏挂机失败[%d]"},
    {kTakenOver, 0, "游戏被接管成功"},
    {kTakeOverFail, 0, "游戏被接管失败[%d]"},
    {kSaveSucc, 0, "存档保存成功"},
    {kSaveFail, 0, "存档保存失败[%d]"},
    {kMonitorCount, 0, "成功获取显示器个数[%d]"},
    {kMonitorSwitchSucc, 0, "切换显示器成功"},
    {kMonitorSwitchFail, 0, "切换显示器失败[%d]"},
    {kDriveAgentSucc, 0, "磁盘挂载初始化成功"},
    {kDriveAgentFail, 0, "磁盘挂载初始化失败"},
    {kDriveMountSucc, 0, "磁盘挂载成功"},
    {kDriveMountFail, kDriveMountRefused, "磁盘挂载失败"},
    {kDriveMountFail, kDriveMountAlready, "磁盘[%s]已挂载，请先卸载该盘"},
    {kDriveMountFail, kDriveMountBadParams, "磁盘[%s]挂载失败，解析参数错误"},
    {kDriveUnmountSucc, 0, "磁盘卸载成功"},
    {kDriveUnmountFail, 0, "磁盘卸载失败"},
    {kPasteProgress, 0, "远程文件获取中[%s]"},
    {kPasteDone, 0, "远程文件获取完成"},
    {kPasteFail, 0, "远程文件获取失败"},
    {kClipboardNotSent, kClipboardNotSentText, "复制的文本过长，未发送到游戏[%d]"},
    {kClipboardNotSent, kClipboardNotSentFiles, "复制的文件过多，未发送到游戏[%d]"},
};

TEST(SdkStatus, EveryCodeHasItsTextInCodePage936) {
    for (const TextCase& c : kTexts) {
        const char* format = sdkstatus::Format(c.code, c.variant);
        // Has to stop the test on null, because the next line builds a std::string from the
        // pointer.
        ASSERT_NE(format, nullptr) << c.code << "/" << c.variant;
        EXPECT_EQ(Utf8(format), c.utf8) << c.code << "/" << c.variant;
        // Bytes as the host receives them, not UTF-8.
        EXPECT_EQ(std::string(format), win::Utf8ToAnsi(c.utf8)) << c.code;
    }
}

// The table above has 45 rows, 40 of them in this range, so a new code between 50000 and 50054
// changes the count here as well as needing a row there.
TEST(SdkStatus, NoOtherCodeBetween50000And50054HasAText) {
    int withText = 0;
    for (int code = 50000; code <= 50054; ++code) {
        // Called without a variant, so a code with several texts is counted once.
        if (sdkstatus::Format(code) != nullptr) ++withText;
    }
    EXPECT_EQ(withText, 37);  // 40 texts: 50007 has two, 50052 three
    EXPECT_EQ(sdkstatus::Format(50024), nullptr);
    // 50007 has variants 0 and 1 only; one past the last gives null, not the default text.
    EXPECT_EQ(sdkstatus::Format(50007, 2), nullptr);
}

TEST(SdkStatus, FormattingFillsNumberOrTextAndCopiesPlainTexts) {
    char buf[sdkstatus::kTextSize];
    // The arguments after the code are variant, number and text. Which of the last two is used
    // depends on the placeholder in the format.
    ASSERT_TRUE(sdkstatus::FormatText(buf, sizeof buf, 50001, 0, 28));
    EXPECT_EQ(Utf8(buf), "启动游戏初始化连接失败[28]");
    ASSERT_TRUE(sdkstatus::FormatText(buf, sizeof buf, 50002, 0, -1));
    EXPECT_EQ(Utf8(buf), "启动游戏初始化认证失败[-1]");
    ASSERT_TRUE(sdkstatus::FormatText(buf, sizeof buf, 50052, 1, 0, "D:"));
    EXPECT_EQ(Utf8(buf), "磁盘[D:]已挂载，请先卸载该盘");
    // A null text is filled in as an empty one, leaving the brackets empty.
    ASSERT_TRUE(sdkstatus::FormatText(buf, sizeof buf, 50052, 2, 0, nullptr));
    EXPECT_EQ(Utf8(buf), "磁盘[]挂载失败，解析参数错误");
    ASSERT_TRUE(sdkstatus::FormatText(buf, sizeof buf, 50012));
    EXPECT_EQ(Utf8(buf), "成功停止游戏");
    // A code without a text fails and empties the buffer, so the text of the call before cannot be
    // taken for its own.
    EXPECT_FALSE(sdkstatus::FormatText(buf, sizeof buf, 50030));
    EXPECT_STREQ(buf, "");
}

TEST(SdkStatus, LongDrivePathIsCutAtTheBuffer) {
    char buf[sdkstatus::kTextSize];
    std::string path(300, 'x');
    // Cutting still counts as success. The result takes all but one byte of the buffer, which is
    // kept for the terminating zero.
    ASSERT_TRUE(sdkstatus::FormatText(buf, sizeof buf, 50052, 1, 0, path.c_str()));
    EXPECT_EQ(std::strlen(buf), sdkstatus::kTextSize - 1);
}

// The monitor count record: length 8 and the count right after the 100-byte
// text buffer.
TEST(SdkStatus, MonitorCountFollowsTheTextBuffer) {
    // Declared before the client is created and destroyed after it, since the client's callback
    // holds the recorder's address.
    HostRecorder host;
    void* handle = KQ_CreatSdkClass(0);
    ASSERT_NE(handle, nullptr);
    // The handle is the client object itself, which lets the test raise the event without a
    // running game.
    auto* client = static_cast<CGameClient*>(handle);
    client->CallBackHolder().SetCallBack(HostRecorder::CallBack, &host);
    // The holder has to be switched on as well as given its function before the event is raised.
    client->CallBackHolder().SetEnable(true);
    client->RaiseMonitorCount(3);
    KQ_DestroySdkClass(handle);
    const std::vector<HostEvent> events = host.Events();
    ASSERT_FALSE(events.empty());
    // Takes the last event, so the count must stay the final one even after the client has been
    // destroyed.
    const HostEvent& seen = events.back();
    EXPECT_EQ(seen.code, 50041);
    EXPECT_EQ(seen.length, 8);
    // The recorder gives the text in UTF-8, so it compares directly with the literal.
    EXPECT_EQ(seen.text, "成功获取显示器个数[3]");
    EXPECT_EQ(seen.monitorCount, 3);
}

}  // namespace
