#pragma once

#include <QJsonObject>
#include <QString>

// What became of one merchant on the command line: one JSON object per merchant, or a line of text.
class MerchantOutcome
{
public:
    // Status words, as they appear in the JSON objects.
    static const char* const kDone; // archive written
    static const char* const kManual; // no certificate came back: the request string is in csr
    static const char* const kFailed; // a step failed with code
    static const char* const kInvalid; // the input was refused before anything was done
    static const char* const kSkipped; // the merchant came up before in the same batch: done once
    static const char* const kInterrupted; // stopped by a signal before it was done

    QString mchId;
    QString status;
    int code = 0; // the program's error code (ErrorUtil); 0 when the problem has none
    QString message;
    QString archive; // kDone: the archive's absolute path
    QString csr; // kManual (and csr): the request string
    int line = 0; // batch only: the line of the merchant in the file (1-based)
    QString mchName; // batch only: the name from the list, so that its output can be read back
    // A download that brought no certificate: refused, tls, timeout, http or reply (see
    // CertFlow::causeKind); empty otherwise.
    QString cause;

    static MerchantOutcome failure(const QString& mchId, int code, const QString& detail = QString());
    static MerchantOutcome invalid(const QString& mchId, const QString& message);

    bool ok() const;
    QJsonObject toJson() const;
    // Parses one JSON text as toJson wrote it; false when it is not one.
    static bool fromJson(const QByteArray& text, MerchantOutcome& out);
    // One line for people: "<id>: <status> ..." without a line break.
    QString describe() const;
};
