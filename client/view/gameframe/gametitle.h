// The title bar of the frameless main window: logo, back and refresh buttons
// for the portal page, and on the right the web-site button, a separator and
// the minimise, maximise, restore and close buttons. Every click becomes one
// signBtnClicked with its E_FeaturesType; the main window tells the bar
// through slotsWindowState whether it fills the screen.
#pragma once

#include <QMetaType>
#include <QWidget>

// The title-bar button ids.
enum E_FeaturesType {
    E_FEATURES_BACK = 0,     // portal view: page back
    E_FEATURES_REFRESH = 1,  // portal view: reload
    E_FEATURES_MIN = 2,      // main window: minimise
    E_FEATURES_MAX = 3,      // main window: fill the screen
    E_FEATURES_RESTORE = 4,  // main window: back to the saved geometry
    E_FEATURES_CLOSE = 5,    // main window: hide to the tray (no tray: quit)
    E_FEATURES_DOWN = 6,     // main window: open the service's web site
};
Q_DECLARE_METATYPE(E_FeaturesType)

namespace Ui {
class GameTitle;
}

class GameTitle : public QWidget {
    Q_OBJECT
public:
    explicit GameTitle(QWidget* parent = nullptr);
    ~GameTitle() override;

    Ui::GameTitle* form() const { return ui; }

signals:
    void signBtnClicked(E_FeaturesType id);

private slots:
    void slotsBack();
    void slotsRefresh();
    void slotsMinimized();
    void slotsMaximized();
    void slotsRestored();
    void slotsClose();
    void slotsDown();
    void slotsWindowState(Qt::WindowStates state);

private:
    void initForm();
    void initConnect();

    Ui::GameTitle* ui;
};
