#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// A stand-in for the platform's certificate service: a real HTTPS server on 127.0.0.1 with a
// test CA of its own. Serves the certificate download (issuing real certificates for valid
// signed requests), records the usage and error reports, and answers help page requests.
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

    explicit PlatformSimulator(QObject* parent = nullptr);
    ~PlatformSimulator() override;

    // Listens on 127.0.0.1:port (0: a free port). The CA and server key are created anew,
    // or loaded from stateDir when it holds them (and written there when it is given).
    bool start(quint16 port = 0, const QString& stateDir = QString());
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

    // The query strings of the reports (GET /files/cert/idkey?...), in arrival order.
    QStringList reports() const;
    // The help page queries seen, in arrival order.
    QStringList helpRequests() const;
    // Number of download requests (POST /files/cert/get_mch_cert) received.
    int downloadRequestCount() const;
    void clearRecords();

    // Issues a certificate for a PEM request, signed by the CA (as the merchant web site would).
    QByteArray issueCertificate(const QByteArray& csrPem) const;

signals:
    void requestHandled(const QString& method, const QString& pathAndQuery, int status);

private:
    struct Private;
    Private* d;
};
