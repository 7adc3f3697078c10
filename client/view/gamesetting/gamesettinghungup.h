// The hang-up popup beside the tool bar: "5分钟" and "10分钟" (the button
// group's ids are the minutes), a badge over the member-only 10 minutes.
// Every click raises signHangUpGame with the seconds and the membership
// value; the popup takes no answer back.
//
// GUI thread only. A window of its own owned by the cloud-game window and
// destroyed with it.
#pragma once

#include <QWidget>

class QButtonGroup;
class QPushButton;

class GameSettingHungup : public QWidget {
    Q_OBJECT
public:
    explicit GameSettingHungup(QWidget* parent);

    void setExpire(int expire) { m_iExpire = expire; }
    int expire() const { return m_iExpire; }
    QPushButton* button(int id) const;

signals:
    // The hang-up time in seconds and the membership value.
    void signHangUpGame(int seconds, int expire);

public slots:
    void slotsHungupChanged(int id);

private:
    void buildForm();

    int m_iExpire = 0;
    QButtonGroup* m_pGroup = nullptr;
};
