#include "other/newstip.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>

#include "other/outsidetext.h"

NewsTip::NewsTip(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);

    m_pTimer = new QTimer(this);
    m_pTimer->setSingleShot(true);

    m_pIcon = new QLabel(this);
    m_pIcon->setPixmap(QPixmap(":/tip/success.png"));
    m_pIcon->setStyleSheet("border:0px solid #FFFFFF;");
    m_pIcon->hide();

    m_pText = new QLabel(this);
    m_pText->setAlignment(Qt::AlignCenter);
    m_pText->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    m_pText->setStyleSheet("border:0px; color:#FFFFFF; font-size:14px; font-family:'Microsoft YaHei';");

    m_pContainer = new QWidget(this);
    m_pContainer->setMinimumWidth(130);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_pContainer);

    auto* row = new QHBoxLayout(m_pContainer);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    createContent(row);

    m_pAnimation = new QPropertyAnimation(this);
    m_pAnimation->setTargetObject(this);
    connect(m_pAnimation, &QPropertyAnimation::finished, this, &QWidget::close);
    connect(m_pTimer, &QTimer::timeout, this, &NewsTip::startHide);

    setShadow(true);
}

void NewsTip::createContent(QBoxLayout* row) {
    m_pIcon->setParent(m_pContainer);
    m_pText->setParent(m_pContainer);
    row->addWidget(m_pIcon);
    row->addWidget(m_pText);
}

void NewsTip::showTip(QWidget* parent, const QString& text, const QColor& color, int hideMode, int direction,
                      int showTime, int animationTime) {
    auto* tip = new NewsTip(parent);
    tip->setText(text);
    tip->setColor(color);
    tip->setHideMode(hideMode);
    tip->setDirection(direction);
    tip->setShowTime(showTime);
    tip->setAnimationTime(animationTime);
    // Placed before it is shown: a tip beside a native window (a game's) has
    // a native window of its own, made where the tip is then.
    tip->place();
    tip->show();
}

// A tip may carry a back-end message (a failed hang-up or quality switch):
// plain text, wrapped, its size bounded.
void NewsTip::setText(const QString& text) { ShowOutsideText(m_pText, text); }

QString NewsTip::text() const { return m_pText->text(); }

QString NewsTip::colorStyle(const QColor& color) {
    const QString border = QString("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(25);
    return QApplication::translate(
               "NewsTip", "background-color:%1; border:1px solid %2;border-radius:4px;background-image: url();")
        .arg(color.name(QColor::HexRgb), border);
}

void NewsTip::setColor(const QColor& color) { m_pContainer->setStyleSheet(colorStyle(color)); }

void NewsTip::setShadow(bool on) {
    if (!on) {
        setGraphicsEffect(nullptr);  // deletes the installed effect
        return;
    }
    if (!m_pShadow) {
        m_pShadow = new QGraphicsDropShadowEffect(this);
        m_pShadow->setColor(QColor(0, 0, 0, 70));
        m_pShadow->setBlurRadius(10);
        m_pShadow->setOffset(4, 4);
    }
    setGraphicsEffect(m_pShadow);
}

void NewsTip::setIcon(const QString& path) { m_pIcon->setPixmap(QPixmap(path)); }

// Sized to its text and put at its parent's bottom centre in one step: a
// native window moved on its way to its place would leave the window system
// a report of that place to send back after the last move, and the tip
// would be painted there.
void NewsTip::place() {
    QWidget* parent = parentWidget();
    if (parent) {
        // Outside text of any length: the tip stays inside the window that
        // shows it. A text too wide for one line wraps; what does not fit
        // then is cut.
        const int room = std::max(100, parent->width() - 80);
        m_pText->ensurePolished();  // the style sheet sets the font measured here
        m_pText->setWordWrap(m_pText->fontMetrics().boundingRect(QRect(), 0, m_pText->text()).width() > room);
        m_pText->setMaximumSize(room, std::max(40, parent->height() / 2));
    }
    ensurePolished();
    layout()->activate();
    const QSize size = sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize());
    const QPoint at =
        parent ? QPoint((parent->width() - size.width()) / 2, parent->height() - size.height() - 50) : pos();
    setGeometry(QRect(at, size));
}

bool NewsTip::event(QEvent* e) {
    if (e->type() == QEvent::Show) {
        place();
        m_pTimer->start(m_nShowTime);
    }
    return QWidget::event(e);
}

void NewsTip::paintEvent(QPaintEvent*) {}

void NewsTip::startHide() {
    m_pAnimation->setDuration(m_nAnimationTime);
    m_pAnimation->setEasingCurve(QEasingCurve::Linear);
    const int w = width();
    const int h = height();
    switch (m_nHideMode) {
    case 1:
        m_pOpacity = new QGraphicsOpacityEffect(this);
        m_pOpacity->setOpacity(1);
        setGraphicsEffect(m_pOpacity);
        m_pAnimation->setTargetObject(m_pOpacity);
        m_pAnimation->setPropertyName("opacity");
        m_pAnimation->setStartValue(1.0);
        m_pAnimation->setEndValue(0.0);
        break;
    case 2: {
        QPoint end;
        bool known = true;
        switch (m_nDirection) {
        case 1:
            end = QPoint(-w, 0);
            break;
        case 2:
            end = QPoint(0, -h);
            break;
        case 3:
            end = QPoint(w, 0);
            break;
        case 4:
            end = QPoint(0, h);
            break;
        default:
            known = false;
            break;
        }
        if (known) {
            m_pAnimation->setTargetObject(m_pContainer);
            m_pAnimation->setPropertyName("pos");
            m_pAnimation->setStartValue(QPoint(0, 0));
            m_pAnimation->setEndValue(end);
        }
        break;
    }
    case 3: {
        const QRect from = geometry();
        m_pAnimation->setTargetObject(this);
        m_pAnimation->setPropertyName("geometry");
        m_pAnimation->setStartValue(from);
        m_pAnimation->setEndValue(QRect(from.center(), QSize(0, 0)));
        break;
    }
    default:
        break;
    }
    m_pAnimation->start();
}
