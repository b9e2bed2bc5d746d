#pragma once

// Points the program's log at a file of the test and reads it back.

#include "app/Logger.h"

#include <QByteArray>
#include <QFile>
#include <QOperatingSystemVersion>
#include <QString>
#include <QTextCodec>

class TestLog
{
public:
    explicit TestLog(const QString& path)
        : path(path)
    {
        Logger::instance()->filePath = path.toStdString();
        clear();
    }

    void clear() { QFile(path).resize(0); }

    // The log as UTF-8 with "\n" line ends (the file on Windows is GBK with CR LF).
    QByteArray text() const
    {
        QFile file(path);
        QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows)
            return bytes;
        if (const QTextCodec* gbk = QTextCodec::codecForName("GBK"))
            bytes = gbk->toUnicode(bytes).toUtf8();
        return bytes.replace("\r\n", "\n");
    }

    // The log lines without their time stamp and indentation.
    QList<QByteArray> messages() const
    {
        QList<QByteArray> out;
        for (const QByteArray& line : text().split('\n')) {
            const int pos = line.indexOf("] ");
            if (pos >= 0)
                out.append(line.mid(pos + 2).trimmed());
        }
        return out;
    }

private:
    QString path;
};
