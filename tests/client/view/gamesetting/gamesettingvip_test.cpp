// The membership dialog offscreen: an empty, named 400 x 300 dialog.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QPointer>

#include "view/gamesetting/gamesettingvip.h"

// Pins the dialog down as a bare, named shell that adds no child widgets, methods or properties
// and is deleted together with its parent.
TEST(GameSettingVip, AnEmptyNamedDialog) {
    GameSettingVip dialog;
    EXPECT_EQ(QStringLiteral("GameSettingVip"), dialog.objectName());
    EXPECT_EQ(QStringLiteral("GameSettingVip"), dialog.windowTitle());
    EXPECT_EQ(QSize(400, 300), dialog.size());
    EXPECT_TRUE(dialog.findChildren<QWidget*>().isEmpty());
    const QMetaObject* meta = dialog.metaObject();
    EXPECT_STREQ("GameSettingVip", meta->className());
    // Both counts include inherited entries, so equality means the class declares no signals,
    // slots or invokables itself.
    EXPECT_EQ(meta->superClass()->methodCount(), meta->methodCount());
    EXPECT_EQ(meta->superClass()->propertyCount(), meta->propertyCount());
}

TEST(GameSettingVip, OwnedByItsParent) {
    auto* owner = new QWidget;
    QPointer<GameSettingVip> dialog(new GameSettingVip(owner));
    EXPECT_EQ(owner, dialog->parentWidget());
    EXPECT_TRUE(dialog->isWindow());
    delete owner;
    // QPointer turns null when its object is destroyed.
    EXPECT_TRUE(dialog.isNull());
}
