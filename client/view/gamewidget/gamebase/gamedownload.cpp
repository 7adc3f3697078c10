#include "view/gamewidget/gamebase/gamedownload.h"

#include <QFile>
#include <QNetworkRequest>
#include <QUrl>

#include "tracery.h"
#include "view/gamewidget/gamebase/gamefiles.h"

GameDownload::GameDownload(QObject* parent) : QObject(parent) {}

GameDownload::~GameDownload() { drop(true); }

bool GameDownload::start(const std::string& link, const QString& path) {
    m_pReply = m_manager.get(QNetworkRequest(QUrl(QString::fromStdString(link))));
    m_pFile = new QFile(path, m_pReply);
    if (!m_pFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        drop(true);
        return false;
    }
    connect(m_pReply, SIGNAL(readyRead()), this, SIGNAL(readyRead()));
    connect(m_pReply, SIGNAL(finished()), this, SIGNAL(finished()));
    connect(m_pReply, SIGNAL(error(QNetworkReply::NetworkError)), this, SIGNAL(error(QNetworkReply::NetworkError)));
    connect(m_pReply, SIGNAL(downloadProgress(qint64, qint64)), this, SIGNAL(downloadProgress(qint64, qint64)));
    return true;
}

void GameDownload::drop(bool abort) {
    if (m_pFile != nullptr) {
        const QString name = m_pFile->fileName();
        m_pFile->close();
        QFile::remove(name);
        delete m_pFile;
        m_pFile = nullptr;
    }
    if (m_pReply != nullptr) {
        QNetworkReply* reply = m_pReply;
        m_pReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        // A reply that reported its error finishes by itself.
        if (abort) reply->abort();
        reply->deleteLater();
    }
}

bool GameDownload::read() {
    if (m_pFile == nullptr || m_pReply == nullptr) return true;
    const QByteArray bytes = m_pReply->readAll();
    // Flushed at once: the partial file on disk is what a cut-short
    // download removes.
    if (m_pFile->write(bytes) != bytes.size() || !m_pFile->flush()) {
        drop(true);
        return false;
    }
    return true;
}

GameDownload::Outcome GameDownload::finish(const std::string& md5) {
    if (m_pFile == nullptr || m_pReply == nullptr) return Idle;
    if (m_pReply->error() != QNetworkReply::NoError) {
        drop(false);
        return Failed;
    }
    if (!read()) return Failed;
    const QString name = m_pFile->fileName();
    m_pFile->close();
    delete m_pFile;
    m_pFile = nullptr;
    m_pReply->deleteLater();
    m_pReply = nullptr;
    if (!GameFiles::sameMd5(GameFiles::fileMd5(name.toStdString()), md5)) {
        QFile::remove(name);
        LOG_ERROR("rom download error");  // log text fixed by the design
        return WrongMd5;
    }
    return Done;
}
