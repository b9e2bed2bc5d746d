#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// A stand-in for the platform's certificate service: a real HTTPS server on 127.0.0.1 with a
// test CA of its own. Serves the certificate download (issuing real certificates for valid
// signed requests), records the usage and error reports, and answers help page requests.
//
// It takes the download form as strictly as the platform does and answers anything else with
// a JSON error (HTTP 200): a query string on the download (1010), a content type other than
// application/x-www-form-urlencoded (1011), a field missing (1001), fields other than exactly
// mch_id, csr, sign in this order (1012), a field twice (1013), csr or sign with a character
// left raw that must be percent-encoded (1014, 1015), sign not padded standard Base64 of 256
// bytes (1016). Then: csr not a PEM request (1002), its self-signature wrong (1003), its
// common name not mch_id (1004), sign not the request's key's signature over csr (1005).
class PlatformSimulator : public QObject
{
    Q_OBJECT
public:
    enum class Fault
    {
        None,
        HttpError, // answer the download with an HTTP error status (see setHttpErrorStatus)
        NotJson, // answer with a body that is not JSON
        TopLevelCert, // put mch_cert at the top level instead of inside data
        OtherKey, // issue a certificate for another key
        CloseConnection, // close the connection without answering
    };

    // One request as it arrived (header names in lower case, in arrival order).
    struct RecordedRequest
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray path;
        QByteArray query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray& name) const; // the first of that name; empty if none
    };

    // How many requests, reports and help requests it keeps (the last ones): a long run under
    // many large requests keeps its memory.
    static constexpr int kKeptRecords = 16;

    // Parses one HTTP/1.1 request from the bytes received so far: 1 when complete (out filled),
    // 0 when more bytes are needed, or an HTTP error status when it cannot be served. Headers
    // are bounded to 16 KiB, bodies to 1 MiB.
    static int parseRequest(const QByteArray& buffer, RecordedRequest& out);
    // The download form as the platform takes it: 0 and the decoded fields, or the code of the
    // refusal (1010-1016, 1001) with its message. Linear in the body's length.
    static int checkDownloadForm(const RecordedRequest& request, QByteArray& mchId, QByteArray& csr, QByteArray& sign,
                                 const char*& message);
    // Bytes from a request for its output: everything but printable ASCII (blanks, control
    // characters, bytes above 0x7e) and the backslash becomes \xNN.
    static QString printable(const QByteArray& text);

    explicit PlatformSimulator(QObject* parent = nullptr);
    ~PlatformSimulator() override;

    // Listens on 127.0.0.1:port (0: a free port). The CA and server key are loaded from stateDir
    // when it holds them, else created anew (and written there when it is given). Without
    // stateDir, a test build's simulator serves under the CA that the tool trusts (see
    // setOwnCa); the server key is new.
    bool start(quint16 port = 0, const QString& stateDir = QString());
    // Creates (or checks) the CA and the server key in stateDir without listening. A usable CA
    // there is kept; a missing or expired server certificate is issued anew under it.
    bool initState(const QString& stateDir);
    // Before start: serve with a certificate for these subject alternative names (OpenSSL's
    // form, "DNS:name,IP:addr") instead of 127.0.0.1 and localhost; it is not saved.
    void setServerNames(const QByteArray& subjectAltNames);
    // Before start: a CA made for this simulator alone, which no build of the tool trusts.
    void setOwnCa();
    quint16 port() const;
    QString hostAndPort() const; // "127.0.0.1:<port>"

    QSslCertificate caCertificate() const;
    QByteArray caCertificatePem() const;
    // Adds the CA to the process's default TLS configuration, so Qt's clients trust it.
    void trustInDefaultConfiguration() const;

    void setFault(Fault fault);
    void setHttpErrorStatus(int status); // default 500
    void setDelayMs(int ms); // answer downloads after a delay
    // Answers every download with exactly this body (status 200) instead of the normal
    // answer; a null array restores the normal answer. Lets tests send any reply at all.
    void setCustomReply(const QByteArray& body);

    // The query strings of the reports (GET /files/cert/idkey?...), in arrival order (the last
    // kKeptRecords).
    QStringList reports() const;
    // The help page queries seen, in arrival order (the last kKeptRecords).
    QStringList helpRequests() const;
    // The requests received, in arrival order (the last kKeptRecords).
    QList<RecordedRequest> requests() const;
    // Number of download requests (POST /files/cert/get_mch_cert) received.
    int downloadRequestCount() const;
    void clearRecords();

    // Issues a certificate for a PEM request, signed by the CA (as the merchant web site would).
    QByteArray issueCertificate(const QByteArray& csrPem) const;

signals:
    // Once per request: its method and target as printable() shows them, its answer's HTTP
    // status (0: closed without answer), and what was refused ("refused <code> <message>") or
    // an empty note.
    void requestHandled(const QString& method, const QString& pathAndQuery, int status, const QString& note);

private:
    struct Private;
    Private* d;
};
