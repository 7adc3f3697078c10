// An on/off switch drawn from two pictures. Every mouse press (any button)
// toggles it and reports the new state with signChecked; setChecked reports
// only a change.
//
// GUI thread only. Invariant: the current picture is the on picture exactly
// when the switch is checked.
#pragma once

#include <QString>
#include <QWidget>

class SwitchBtn : public QWidget {
    Q_OBJECT
public:
    explicit SwitchBtn(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool isChecked() const { return m_bChecked; }
    QString currentPicture() const { return m_strCurrent; }
    // Where the picture lands in a widget of this size (no I/O).
    static QRect pictureRect(const QSize& widget, const QSize& picture);

signals:
    void signChecked(bool checked);

public slots:
    void setChecked(bool m_bChecked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bChecked = false;
    QString m_strOff = ":/Skyloom/Static/images/btncheckoff1.png";
    QString m_strOn = ":/Skyloom/Static/images/btncheckon1.png";
    QString m_strCurrent = m_strOff;
};
