// A temporary folder for one test, removed with its contents afterwards.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class TestFolder {
public:
    TestFolder() : dir_(QDir::tempPath() + "/kqtest-XXXXXX") {}
    QString path() const { return dir_.path(); }
    std::string str() const { return dir_.path().toStdString(); }
    QString file(const QString& name) const { return dir_.path() + "/" + name; }
    // Writes a file (making its folders) and returns its path.
    QString write(const QString& name, const QByteArray& content) const {
        const QString full = file(name);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        return full;
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
        return f.readAll();
    }

private:
    QTemporaryDir dir_;
};
