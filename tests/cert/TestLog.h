#pragma once

// Points the program's log at a file of the test and reads it back.

#include "app/Logger.h"

#include <QByteArray>
#include <QFile>
#include <QString>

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

    QByteArray text() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
