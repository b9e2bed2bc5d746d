/*
 * Drives one certificate application through the CertManager singleton. prepareRequest or
 * recoverRequest leaves the manager holding a merchant's request string, fetchCertificate signs
 * and sends it and checks the reply, causeKind sorts a failure into one word, and writeBundle
 * writes the result. The manager's mchId, mchName and csr are the state shared between these
 * steps, so a request must be prepared before a fetch.
 */
#include "flow/CertFlow.h"

#include "app/FunctionTracer.h"
#include "app/Logger.h"
#include "cert/CertManager.h"
#include "flow/CertDownload.h"
#include "net/CertPattern.h"
#include "net/DownloadExchange.h"
#include "store/CertBundle.h"
#include "store/RecordStore.h"

#include <QDate>
#include <QFileInfo>

bool CertFlow::holdsRequestFor(const std::string& mchId, const std::string& mchName)
{
    const CertManager* manager = CertManager::instance();
    return manager->mchId == mchId && manager->mchName == mchName && !manager->csr.empty();
}

int CertFlow::prepareRequest(const std::string& mchId, const std::string& mchName)
{
    FunctionTracer tracer("CertFlow::prepareRequest");
    // A held request for the same ID and name is reused, so a repeated call does not run
    // setProperty or getCSR again.
    if (holdsRequestFor(mchId, mchName))
        return 0;
    CertManager* manager = CertManager::instance();
    manager->setProperty(mchId, mchName);
    std::string request;
    const int code = manager->getCSR(request);
    if (code != 0) {
        manager->csr.clear();
        return code;
    }
    manager->csr = request;
    return 0;
}

int CertFlow::recoverRequest(const std::string& mchId, const std::string& mchName)
{
    // The record check is the only difference from prepareRequest; with a record present, the same
    // path runs, including the reuse of a held request.
    if (!RecordStore::exists(mchId, mchName)) {
        Logger::instance()->log("no operation record for merchant %s", mchId.c_str());
        CertManager::instance()->csr.clear();
        return 30022;
    }
    return prepareRequest(mchId, mchName);
}

CertFlow::Fetch CertFlow::fetchCertificate(QString& certText, const std::function<bool()>& stop, QString* cause)
{
    FunctionTracer tracer("CertFlow::fetchCertificate");
    CertManager* manager = CertManager::instance();
    // The merchant ID, the request string and the manager's signature over that string are all
    // read from the manager at the moment of the call.
    const QByteArray body = DownloadExchange::buildBody(manager->mchId, manager->csr, manager->sign(manager->csr));
    QByteArray reply;
    switch (CertDownload::post(body, reply, stop, cause)) {
    case CertDownload::Outcome::Stopped:
        return Fetch::Stopped;
    case CertDownload::Outcome::TimedOut:
        // Only a time-out or a failure clears autoDownload; Stopped leaves it as it was.
        manager->autoDownload = false;
        return Fetch::TimedOut;
    case CertDownload::Outcome::Failed:
        manager->autoDownload = false;
        return Fetch::Failed;
    case CertDownload::Outcome::Replied:
        break;
    }
    // Whitespace around the certificate is trimmed before the pattern check, so it does not make a
    // reply unusable. When the check rejects the text, the cause comes from the whole reply.
    const QString cert = DownloadExchange::certificateFromReply(reply).trimmed();
    if (!matchesCertPattern(cert)) {
        if (cause)
            *cause = DownloadExchange::replyProblem(reply);
        return Fetch::NotUsable;
    }
    certText = cert;
    return Fetch::Usable;
}

QString CertFlow::causeKind(Fetch fetched, const QString& cause)
{
    switch (fetched) {
    case Fetch::Usable:
    case Fetch::Stopped:
        return QString();
    case Fetch::TimedOut:
        return QStringLiteral("timeout");
    case Fetch::NotUsable:
        return QStringLiteral("reply");
    case Fetch::Failed:
        break;
    }
    // The beginnings the network worker gives its causes (HXNetWorker's failureCause).
    if (cause.startsWith(QLatin1String("TLS: ")))
        return QStringLiteral("tls");
    if (cause.startsWith(QLatin1String("HTTP status ")))
        return QStringLiteral("http");
    if (cause.startsWith(QLatin1String("reply refused")))
        return QStringLiteral("reply");
    return QStringLiteral("refused");
}

int CertFlow::writeBundle(const QString& certText, const QString& dir, QString& archivePath, QString* keptOlder)
{
    // A relative dir is made absolute against the current working directory before it is stored on
    // the manager, and the bundle is written with today's date.
    CertManager::instance()->certDir = QFileInfo(dir).absoluteFilePath();
    return writeCertBundleFiles(certText, archivePath, QDate::currentDate(), keptOlder);
}
