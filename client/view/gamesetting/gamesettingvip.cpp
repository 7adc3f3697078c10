/*
 * Builds the dialog in one step: the constructor calls buildForm, whose name-based connect at the
 * end finds no slot to wire.
 */
#include "view/gamesetting/gamesettingvip.h"

#include <QCoreApplication>
#include <QMetaObject>

GameSettingVip::GameSettingVip(QWidget* parent) : QDialog(parent) { buildForm(); }

GameSettingVip::~GameSettingVip() = default;

void GameSettingVip::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("GameSettingVip"));
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("GameSettingVip", "GameSettingVip"));
    QMetaObject::connectSlotsByName(this);
}
