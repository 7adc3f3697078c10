/*
 * Turns clicks on the form's buttons into signBtnClicked and leaves acting on the window to the
 * receiver. Window state comes back through slotsWindowState, which swaps the maximise and restore
 * buttons. The form must be set up first, since initForm and initConnect reach the buttons through
 * ui.
 */
#include "view/gameframe/gametitle.h"

#include <QLabel>

#include "config/config.h"
#include "tracery.h"
#include "ui_gametitle.h"
#include "view/gameframe/portalwire.h"

GameTitle::GameTitle(QWidget* parent) : QWidget(parent), ui(new Ui::GameTitle) {
    ui->setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    initForm();
    initConnect();
}

GameTitle::~GameTitle() {
    // Frees only the struct of pointers; the widgets are children of this bar and go with it.
    delete ui;
    LOG_TRACE("GameTitle::~GameTitle end");
}

void GameTitle::initForm() {
    ui->btnTTKJRet->setVisible(false);
    ui->btnTTKJCheck->setVisible(false);

    // The private back end gets a red marker in the bar.
    if (!PortalWire::publicBackEnd(Config::instance().getValue(false, "Network", "net_url_type", "1"))) {
        // The setting is read once, at construction, so a later change leaves this bar's marker as
        // it is.
        QLabel* label = new QLabel(this);
        label->setObjectName("labInternalTest");
        label->setText(" -- 内测版 --");
        label->setStyleSheet("font-size: 16px; color:red;");
        label->move(220, 10);
    }
}

// These connections are matched by name at run time: a renamed slot still compiles, but its button
// goes dead with only a warning.
void GameTitle::initConnect() {
    connect(ui->btnTTKJMin, SIGNAL(clicked()), this, SLOT(slotsMinimized()));
    connect(ui->btnTTKJMax, SIGNAL(clicked()), this, SLOT(slotsMaximized()));
    connect(ui->btnTTKJRet, SIGNAL(clicked()), this, SLOT(slotsRestored()));
    connect(ui->btnTTKJClose, SIGNAL(clicked()), this, SLOT(slotsClose()));
    connect(ui->btnTTKJDown, SIGNAL(clicked()), this, SLOT(slotsDown()));
    connect(ui->btnTTKJBack, SIGNAL(clicked()), this, SLOT(slotsBack()));
    connect(ui->btnTTKJRefresh, SIGNAL(clicked()), this, SLOT(slotsRefresh()));
}

void GameTitle::slotsBack() { emit signBtnClicked(E_FEATURES_BACK); }
void GameTitle::slotsRefresh() { emit signBtnClicked(E_FEATURES_REFRESH); }
void GameTitle::slotsMinimized() { emit signBtnClicked(E_FEATURES_MIN); }
void GameTitle::slotsMaximized() { emit signBtnClicked(E_FEATURES_MAX); }
void GameTitle::slotsRestored() { emit signBtnClicked(E_FEATURES_RESTORE); }
void GameTitle::slotsClose() { emit signBtnClicked(E_FEATURES_CLOSE); }
void GameTitle::slotsDown() { emit signBtnClicked(E_FEATURES_DOWN); }

void GameTitle::slotsWindowState(Qt::WindowStates state) {
    // The state is a set of flags: maximised and active (2 | 8 = 10) fails both equalities and
    // reaches the mask test, while minimised alone (1) matches neither branch and keeps the
    // buttons.
    if (state == Qt::WindowNoState || state == Qt::WindowActive) {
        ui->btnTTKJRet->setVisible(false);
        ui->btnTTKJMax->setVisible(true);
    } else if (state & Qt::WindowMaximized) {
        ui->btnTTKJMax->setVisible(false);
        ui->btnTTKJRet->setVisible(true);
    }
}
