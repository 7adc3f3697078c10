// The form of the floating settings panel (FloatSetting): the widget tree,
// its object names, sizes, checkability and texts, and nothing else. The
// panel is a column of setting rows in one grid: each row is a group widget
// holding a caption 70 px wide and five button cells (real buttons, or
// placeholders named "pushButton..." that show nothing and keep the five
// columns), or the brightness slider, or three icon-and-value pairs.
//
//   grid row  group              caption     row content
//   0         widgetInfo         (empty)     free minutes, gold, coins
//   1         widgetFBL          分辨率       auto, 720P, 1080P, 2K, 4K
//   2         widgetZL           帧率         auto, 30, 45, 60, 90 fps
//   3         widgetZL_2         (empty)     120, 144 fps, placeholders
//   4         widgetVideoLevel   画面设置     the five quality levels
//   5         widgetBJM          解码方式     auto, H264, H265
//   6         (nothing)
//   7         widgetXS           画面显示     full screen, own size, fitted
//   8         widgetSY           通用控制     mute, vibration
//   9         widgetYX           运行信息     network, picture, control, chat
//   10        widgetKJ           快捷方式     Win+E, Ctrl+Shift+Esc, Ctrl+Alt+Del
//   11        widgetGJ           挂机时长     5, 10 minutes
//   12        widgetLDTZ         画面亮度     slider 1-100 and its value
//   13        widgetTC           其它操作     restart, hang up, exit
//
// setupUi builds the tree on the panel (naming it "FloatSetting" only when
// it has no name yet, 823 x 735), sets the texts (retranslateUi, context
// "FloatSetting") and connects slots by name (the panel has none of that
// pattern). Afterwards every widget is visible and enabled, no button is
// checked and the slider stands at 1. The look comes from the application
// style sheet ("floatsetting.qss"), which selects by these object names.
//
// GUI thread only. The form owns nothing: every widget belongs to the panel
// through Qt's parent chain; the panel keeps the form for its whole life.
#pragma once

class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

class FloatSettingForm {
public:
    void setupUi(QWidget* panel);
    void retranslateUi(QWidget* panel);

    QGridLayout* gridLayout_7 = nullptr;
    // Group widgets.
    QWidget* widgetSY = nullptr;
    QWidget* widgetFBL = nullptr;
    QWidget* widgetGJ = nullptr;
    QWidget* widgetLDTZ = nullptr;
    QWidget* widgetInfo = nullptr;
    QWidget* widgetBJM = nullptr;
    QWidget* widgetKJ = nullptr;
    QWidget* widgetYX = nullptr;
    QWidget* widgetTC = nullptr;
    QWidget* widgetZL = nullptr;
    QWidget* widgetVideoLevel = nullptr;
    QWidget* widgetXS = nullptr;
    QWidget* widgetZL_2 = nullptr;
    // Captions.
    QLabel* labSY = nullptr;
    QLabel* labFBL = nullptr;
    QLabel* labGJ = nullptr;
    QLabel* labLDTZ = nullptr;
    QLabel* labelInfo = nullptr;
    QLabel* labBJM = nullptr;
    QLabel* labkYXKJ = nullptr;
    QLabel* labYX = nullptr;
    QLabel* labTC = nullptr;
    QLabel* labZL = nullptr;
    QLabel* labVL = nullptr;
    QLabel* labXS = nullptr;
    QLabel* labZL_2 = nullptr;
    // Buttons, by row.
    QPushButton* btnSYVoice = nullptr;
    QPushButton* btnSBGamePadMotor = nullptr;
    QPushButton* btnFBLAuto = nullptr;
    QPushButton* btnFBLhd = nullptr;
    QPushButton* btnFBLUltral = nullptr;
    QPushButton* btnFBL2K = nullptr;
    QPushButton* btnFBL4K = nullptr;
    QPushButton* btnGJ5Time = nullptr;
    QPushButton* btnGJ10Time = nullptr;
    QPushButton* btnBJMAuto = nullptr;
    QPushButton* btnBJMH264 = nullptr;
    QPushButton* btnBJMH265 = nullptr;
    QPushButton* btnWinE = nullptr;
    QPushButton* btnEsc = nullptr;
    QPushButton* btnDel = nullptr;
    QPushButton* btnYXNetwork = nullptr;
    QPushButton* btnYXPicture = nullptr;
    QPushButton* btnYXControl = nullptr;
    QPushButton* btnYXChart = nullptr;
    QPushButton* btnRestartGame = nullptr;
    QPushButton* btnGJ = nullptr;
    QPushButton* btnTCExit = nullptr;
    QPushButton* btnZLAuto = nullptr;
    QPushButton* btnZLStandard = nullptr;
    QPushButton* btnZLSmooth = nullptr;
    QPushButton* btnZLLimit = nullptr;
    QPushButton* btnZL90FPS = nullptr;
    QPushButton* btnVLLight = nullptr;
    QPushButton* btnVLStandard = nullptr;
    QPushButton* btnVLHD = nullptr;
    QPushButton* btnVLUltra = nullptr;
    QPushButton* btnVLLimit = nullptr;
    QPushButton* btnXSFullScreen = nullptr;
    QPushButton* btnXSOriginalDisplay = nullptr;
    QPushButton* btnXSAdaptiveDisplay = nullptr;
    QPushButton* btnZL120FPS = nullptr;
    QPushButton* btnZL144FPS = nullptr;
    // Brightness row.
    QSlider* horizontalSliderLDTZ = nullptr;
    QLabel* labLDTZPersent = nullptr;
    // Info row.
    QLabel* labTimeLogo = nullptr;
    QLabel* labTimeInfo = nullptr;
    QLabel* labVellBiLogo = nullptr;
    QLabel* labVellBiInfo = nullptr;
    QLabel* labVellZhuanLogo = nullptr;
    QLabel* labVellZhuanInfo = nullptr;
};
