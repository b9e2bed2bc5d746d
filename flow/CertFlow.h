#pragma once

#include <QString>
#include <functional>
#include <string>

// The steps of one certificate application without any window, on the certificate manager's
// merchant: the request (key pair and request string, through the operation record), the
// signed download of the issued certificate, and the bundle. The command line runs them in a
// row; each returns a result code or an outcome, none shows anything.
class CertFlow
{
public:
    CertFlow() = delete;

    enum class Fetch
    {
        Usable, // a certificate came back (certText holds it, trimmed)
        NotUsable, // a reply came, without a usable certificate
        TimedOut, // no reply within the worker's time-out
        Failed, // the request failed (refused, TLS, an HTTP error status)
        Stopped, // the caller asked to stop waiting
    };

    // Whether the manager already holds a request string for exactly this merchant ID and name.
    static bool holdsRequestFor(const std::string& mchId, const std::string& mchName);

    // Makes sure the manager holds the key pair and request string of exactly this merchant:
    // unless it already holds a request for the same ID and name, setProperty and getCSR run
    // (the key pair comes from the merchant's record, or is new, and the record is written).
    // 0, or getCSR's code; on failure no request is held, so none is sent for another merchant.
    static int prepareRequest(const std::string& mchId, const std::string& mchName);

    // Like prepareRequest, but only with the key pair of the merchant's existing record: the
    // certificate to import was issued for that key. 30022 when there is no record.
    static int recoverRequest(const std::string& mchId, const std::string& mchName);

    // Sends the signed download for the manager's merchant and request string and waits for
    // the outcome (at most the worker's time-out). A time-out or a failed request switches the
    // manager's autoDownload off. stop, when given, is asked now and then; true ends the wait at
    // once. cause, when given, receives why there is no certificate (Failed, NotUsable).
    static Fetch fetchCertificate(QString& certText, const std::function<bool()>& stop = {}, QString* cause = nullptr);

    // What kind of failure left a fetch without a certificate, one word for scripts: "refused"
    // (no connection: refused, no such host, closed), "tls", "timeout", "http" (an error status),
    // "reply" (a reply without a usable certificate, or one refused for its size or encoding);
    // empty for Usable and Stopped. cause is the one fetchCertificate gave.
    static QString causeKind(Fetch fetched, const QString& cause);

    // The bundle for the manager's merchant in dir (writeCertBundleFiles: the loose files are
    // staged privately and the archive renamed into place, so several programs writing into one
    // directory never mix their files). 0 with the archive's absolute path, or the error code.
    // keptOlder, when given, gets the path under which an older archive of the same name was kept
    // (empty when there was none).
    static int writeBundle(const QString& certText, const QString& dir, QString& archivePath,
                           QString* keptOlder = nullptr);
};
