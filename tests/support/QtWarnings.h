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
    // The messages of every category but `category` (a web page's console
    // messages come as warnings of the category "js").
    QStringList textsBut(const char* category) const {
        QMutexLocker lock(&m_mutex);
        QStringList texts;
        for (int i = 0; i < m_texts.size(); ++i) {
            if (m_categories[i] != category) texts << m_texts[i];
        }
        return texts;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtWarnings* self = s_self;
        if (!self) return;
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            QMutexLocker lock(&self->m_mutex);
            self->m_texts << text;
            self->m_categories << QString::fromLatin1(context.category ? context.category : "");
        }
        if (self->m_previous) self->m_previous(type, context, text);
    }

    static inline QtWarnings* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_texts;
    QStringList m_categories;
};

}  // namespace testsupport
