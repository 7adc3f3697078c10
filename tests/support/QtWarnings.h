// Qt's warnings and critical messages while the object lives, for tests in
// which none may pass (a style sheet Qt cannot parse, a connection to a
// missing signal). Every message is passed on to the previous handler too.
// Header only. One object at a time; messages may come from any thread.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

class QtWarnings {
public:
    QtWarnings() {
        s_self = this;
        m_previous = qInstallMessageHandler(&QtWarnings::Handle);
    }
    ~QtWarnings() {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    QStringList texts() const {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtWarnings* self = s_self;
        if (!self) return;
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            QMutexLocker lock(&self->m_mutex);
            self->m_texts << text;
        }
        if (self->m_previous) self->m_previous(type, context, text);
    }

    static inline QtWarnings* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_texts;
};

}  // namespace testsupport
