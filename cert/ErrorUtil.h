#pragma once

#include <QMap>
#include <QString>

// Result code -> the English message the user sees. 0 is success; failures are five-digit codes.
class ErrorUtil
{
public:
    ErrorUtil() = delete;

    // The whole table, filled on first use.
    static QMap<int, QString> messageTable();
    // The message of code, or the code's decimal digits when it has no row.
    static QString errorMessage(int code);

private:
    static QMap<int, QString> table;
};
