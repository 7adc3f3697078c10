#include "other/appmessagebox.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QTimer>
#include <QWindow>

#include "other/appinit.h"
#include "other/dialogplacement.h"
#include "other/iconhelper.h"
#include "ui_appmessagebox.h"

namespace {

const char kOkStyle[] =
    "QPushButton#btnOk{background-color:#FFFFFF;border:1px solid #DCDCDC;border-radius:12px;"
    "color:#000000;font-size:14px;}"
    "QPushButton#btnOk:hover{background-color:rgb(65,71,193);border:1px solid rgb(65,71,193);"
    "border-radius:12px;color:#FFFFFF;}"
    "QPushButton#btnOk:pressed{background-color:rgb(65,71,193);border:1px solid rgb(65,71,193);"
    "border-radius:12px;color:#FFFFFF;}";
const char kCancelStyle[] =
    "QPushButton#btnCancel{background-color:rgb(65,71,193);border:1px solid rgb(65,71,193);"
    "border-radius:12px;color:#FFFFFF;font-size:14px;}"
    "QPushButton#btnCancel:hover{background-color:#FFFFFF;border:1px solid #DCDCDC;"
    "border-radius:12px;color:#000000;}"
    "QPushButton#btnCancel:pressed{background-color:#FFFFFF;border:1px solid #DCDCDC;"
    "border-radius:12px;color:#000000;}";

// The most room the message takes: the box stays well within a small screen,
// and the most an outside text is cut to (OutsideTextShown: 400 characters,
// about 13 lines here even of the widest characters) still fits.
constexpr int kMaxMessageWidth = 520;
constexpr int kMaxMessageHeight = 320;

}  // namespace

AppMessageBox::AppMessageBox(QWidget* parent) : QDialog(parent), ui(new Ui::AppMessageBox) {
    setAttribute(Qt::WA_TranslucentBackground);
    ui->setupUi(this);
    connect(ui->btnCancel, &QPushButton::clicked, this, &AppMessageBox::on_btnMenu_Cancel_clicked);
    ui->verticalLayout1->setContentsMargins(m_margin, m_margin, m_margin, m_margin);
    ui->labIco->setVisible(false);
    ui->btnMenu_Close->setVisible(false);

    IconHelper::instance()->setIcon(ui->labIco, IconCodePoints::Title, 9 + 2);
    IconHelper::instance()->setIcon(ui->btnMenu_Close, IconCodePoints::Close, 9);
    setProperty("form", true);
    ui->widgetTitle->setProperty("form", "title");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowStaysOnTopHint);
    setWindowTitle(ui->labTitle->text());
    ui->labIcoMain->setFixedSize(30, 30);
    for (QPushButton* button : ui->frame->findChildren<QPushButton*>()) {
        button->setMinimumWidth(80);
        button->setIconSize(QSize(18, 18));
    }

    m_closeSec = 0;
    m_currentSec = 0;
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, SIGNAL(timeout()), this, SLOT(checkSec()));
    m_timer->start();

    ui->btnOk->setStyleSheet(QString::fromLatin1(kOkStyle));
    ui->btnCancel->setStyleSheet(QString::fromLatin1(kCancelStyle));
}

AppMessageBox::~AppMessageBox() { delete ui; }

void AppMessageBox::on_btnOk_clicked() {
    done(QMessageBox::Yes);
    close();
}

void AppMessageBox::on_btnMenu_Close_clicked() {
    done(QMessageBox::Close);
    close();
}

void AppMessageBox::on_btnMenu_Cancel_clicked() {
    done(QMessageBox::No);
    close();
}

void AppMessageBox::checkSec() {
    if (m_closeSec == 0) return;
    if (m_currentSec < m_closeSec) {
        m_currentSec++;
    } else {
        close();
    }
    ui->labTime->setText(QString("关闭倒计时 %1 s").arg(m_closeSec - m_currentSec + 1));
}

void AppMessageBox::setIconMain(QString qrcFile) {
    ui->labIco->setStyleSheet(tr("border-image: url(%1);").arg(qrcFile));
}

void AppMessageBox::setIconMain(QChar str, uint size) {
    IconHelper::instance()->setIcon(ui->labIco, str, static_cast<int>(size));
}

void AppMessageBox::setMessage(QString msg, int type, int closeSec) {
    m_closeSec = closeSec;
    m_currentSec = 0;
    ui->labTime->clear();
    checkSec();

    if (type == 0) {
        ui->labIcoMain->setStyleSheet("border-image: url(:/Skyloom/Static/images/msg_info.png);");
        ui->btnCancel->setVisible(false);
        ui->labTitle->setText("提示");
    } else if (type == 1) {
        ui->labIcoMain->setStyleSheet("border-image: url(:/Skyloom/Static/images/msg_question.png);");
        ui->labTitle->setText("询问");
    } else if (type == 2) {
        ui->labIcoMain->setStyleSheet("border-image: url(:/Skyloom/Static/images/msg_error.png);");
        ui->btnCancel->setVisible(false);
        ui->labTitle->setText("错误");
    }

    ui->labInfo->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    // Outside text of any length: a text too wide for one line wraps, and
    // what does not fit then is cut, so the box stays within the screen.
    ui->labInfo->ensurePolished();  // the style sheet sets the font measured here
    const bool wrap = ui->labInfo->fontMetrics().boundingRect(QRect(), 0, msg).width() > kMaxMessageWidth;
    ui->labInfo->setWordWrap(wrap);
    ui->labInfo->setMaximumSize(kMaxMessageWidth, kMaxMessageHeight);
    ui->labInfo->setText(msg);
    // A window takes its size from its layout's hints, which do not follow
    // a wrapping label's height at the width it gets: the label would be
    // left one or two lines high, the rest of the text cut. It is given the
    // whole width and the height its lines take there.
    if (wrap) {
        ui->labInfo->setMinimumSize(kMaxMessageWidth,
                                    std::min(kMaxMessageHeight, ui->labInfo->heightForWidth(kMaxMessageWidth)));
    } else {
        // Lines that each fit, but more of them than the box's first height
        // holds: the label gets the height they take.
        ui->labInfo->setMinimumHeight(
            std::max(ui->labInfo->minimumHeight(), std::min(kMaxMessageHeight, ui->labInfo->sizeHint().height())));
    }
    setWindowTitle(ui->labTitle->text());
}

void AppMessageBox::mousePressEvent(QMouseEvent* event) {
    // A press that no child took moves the window with the mouse, as a press
    // on a caption would.
    if (QWindow* window = windowHandle()) window->startSystemMove();
    event->accept();
}

void AppMessageBox::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void AppMessageBox::closeEvent(QCloseEvent* event) {
    m_closeSec = 0;
    m_currentSec = 0;
    event->accept();
}

void AppMessageBox::keyPressEvent(QKeyEvent* event) {
    // Alt+F4 does not close the box: it asks for an answer.
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        qDebug() << "alt + f4";
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

namespace {

// Centres its box (its parent) on the reference whenever the reference's
// window moves or is resized. Goes with the box.
class BoxFollower : public QObject {
public:
    BoxFollower(QDialog* box, QWidget* reference) : QObject(box), m_box(box), m_reference(reference) {
        reference->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_reference &&
            watched == m_reference->window()) {
            CenterWidgetOn(m_box, m_reference);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* m_box;
    QPointer<QWidget> m_reference;
};

}  // namespace

void KeepOverWindow(QDialog* box, QWidget* reference) {
    if (!box || !reference) return;
    QWidget* window = reference->window();
    if (QWindow* handle = window->windowHandle()) {
        box->setWindowFlags(box->windowFlags() | Qt::Dialog);
        box->winId();
        box->windowHandle()->setTransientParent(handle);
    }
    new BoxFollower(box, reference);
    CenterWidgetOn(box, reference);
}

void CenterWidgetOn(QWidget* widget, QWidget* reference) {
    if (!widget || !reference) return;
    // A window not shown yet still grows to its layout's minimum (its style
    // sheet's fonts, a countdown text) when it is shown: settle its size
    // first, so that it is centred at the size it is shown at. A window
    // polished before keeps a child added since (a prompt's text line)
    // unpolished, and the layout of the child widget it went into (the box's
    // frame) unsettled: each child is polished, and the inner layouts settle
    // before the window's, or the window would grow only once shown, moving
    // its buttons under the user's pointer.
    if (!widget->isVisible()) {
        widget->ensurePolished();
        const QList<QWidget*> children = widget->findChildren<QWidget*>();
        for (QWidget* child : children) child->ensurePolished();
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            if (QLayout* inner = (*it)->layout()) inner->activate();
        if (QLayout* layout = widget->layout()) layout->activate();
    }
    // A window: its frame as the window manager has it now (Qt's own record
    // of it may predate the frame's last change). A widget inside a window
    // (the portal view): its area on the screen; its frameGeometry() is in
    // its parent's coordinates.
    const QRect ref = reference->isWindow() ? DialogPlacement::frameOf(reference)
                                            : QRect(reference->mapToGlobal(QPoint(0, 0)), reference->size());
    const QRect own = DialogPlacement::frameOf(widget);
    QPoint place(ref.x() + (ref.width() - own.width()) / 2, ref.y() + (ref.height() - own.height()) / 2);
    // A window moved partly off the screen (dragged to its edge) still gets
    // its box whole on the screen that holds the window's centre, as close
    // to that centre as the screen allows: the player must see and reach
    // its buttons.
    QScreen* screen = QGuiApplication::screenAt(ref.center());
    if (!screen) screen = reference->window()->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        place.setX(std::max(area.left(), std::min(place.x(), area.left() + area.width() - own.width())));
        place.setY(std::max(area.top(), std::min(place.y(), area.top() + area.height() - own.height())));
    }
    widget->move(place);
}
