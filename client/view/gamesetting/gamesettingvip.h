// The membership dialog: an empty 400 x 300 dialog titled "GameSettingVip"
// with no child widgets, signals or slots, kept for the membership offers
// that are to go into it. Nothing constructs it yet.
//
// GUI thread only; owned by its parent.
#pragma once

#include <QDialog>

class GameSettingVip : public QDialog {
    Q_OBJECT
public:
    explicit GameSettingVip(QWidget* parent = nullptr);
    ~GameSettingVip() override;

private:
    void buildForm();
};
