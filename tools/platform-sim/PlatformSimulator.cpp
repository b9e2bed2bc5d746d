/*
 * Runs a local HTTPS server that stands in for the certificate platform. start() prepares a CA and
 * a server certificate (loaded from a state directory, taken from a test CA built in, or made
 * fresh), then listens on localhost. Each accepted connection is wrapped in a QSslSocket that
 * parses exactly one HTTP request and answers a download, a report or a help page. A download is
 * checked field by field and, when form, request and signature hold, gets a certificate issued by
 * the CA. Faults, a delay and a custom reply set through the setters change how downloads are
 * answered, and requests, reports and help queries are recorded for tests.
 */
#include "tools/platform-sim/PlatformSimulator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

#include <cctype>
#include <functional>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Deleter that takes the OpenSSL free function as a template argument, so each unique_ptr alias
// below calls its matching free.
template <auto Free> struct Freer
{
    template <class T> void operator()(T* p) const noexcept { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Freer<X509_REQ_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>>;

// Limits that keep a misbehaving client from growing a connection without bound.
constexpr int kMaxHeaderBytes = 16 * 1024;
// Also caps how many bytes readFile takes from a PEM file.
constexpr int kMaxBodyBytes = 1024 * 1024;
// A connection that sends nothing for this long is aborted; the timer restarts with every chunk
// read.
constexpr int kIdleTimeoutMs = 15000;

const char kDownloadPath[] = "/files/cert/get_mch_cert";
const char kReportPath[] = "/files/cert/idkey";
const char kHelpPath[] = "/files/cert/help";

// BIO_get_mem_data points into the BIO's own buffer; the QByteArray copies it, so the result
// outlives the BIO. A length of zero or less gives empty bytes.
QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? QByteArray(data, static_cast<int>(len)) : QByteArray();
}

QByteArray certToPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Empty on failure of either step; makeQtCredentials then gets a null QSslCertificate and
    // returns false.
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return {};
    return bioText(bio.get());
}

QByteArray keyToPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Written unencrypted: no cipher and no passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return bioText(bio.get());
}

BioPtr memBio(const QByteArray& bytes)
{
    // BIO_new_mem_buf reads the bytes in place, so the QByteArray must outlive the BIO; in every
    // caller here both live in the same scope.
    return BioPtr(BIO_new_mem_buf(bytes.constData(), bytes.size()));
}

CertPtr certFromPem(const QByteArray& pem)
{
    BioPtr bio = memBio(pem);
    return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr keyFromPem(const QByteArray& pem)
{
    BioPtr bio = memBio(pem);
    return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database: values such as "hash" and "keyid" are resolved only from the
    // issuer and subject set next.
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is passed so "keyid" for the authority key identifier can take the issuer's
    // subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext adds a copy, so the extension is freed here whether or not adding worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for subject and key, signed with signKey by issuer (itself when null),
// SHA-256, valid from now for the given number of days.
CertPtr makeCertificate(X509_NAME* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* signKey, int days,
                        const QList<QPair<int, const char*>>& extensions)
{
    CertPtr cert(X509_new());
    if (!cert)
        return {};
    uint64_t serial = 0;
    // Any failure from here on returns a null certificate, and the caller treats that as the
    // certificate not being made.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1)
        return {};
    // Clears the top bit so the serial stays a positive 63-bit number, e.g. 0xFFFFFFFFFFFFFFFF
    // becomes 0x7FFFFFFFFFFFFFFF.
    serial >>= 1; // positive
    // Version value 2 is X.509 v3, which extensions need. notBefore lies 60 s in the past, so a
    // client whose clock is slightly behind still accepts it; notAfter is days times 86400 s, e.g.
    // 825 days gives 71,280,000 s.
    if (X509_set_version(cert.get(), 2) != 1 || ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60)
        || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600)
        || X509_set_subject_name(cert.get(), subject) != 1
        || X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) != 1
        || X509_set_pubkey(cert.get(), key) != 1)
        return {};
    for (const auto& ext : extensions) {
        // With no issuer the certificate is its own issuer for the extension context, so a
        // self-signed CA's key identifiers refer to itself. One extension that fails to parse
        // drops the whole certificate.
        if (!addExtension(cert.get(), issuer ? issuer : cert.get(), ext.first, ext.second))
            return {};
    }
    // X509_sign returns the signature size on success and 0 or less on failure.
    if (X509_sign(cert.get(), signKey, EVP_sha256()) <= 0)
        return {};
    return cert;
}

using NamePtr = std::unique_ptr<X509_NAME, Freer<X509_NAME_free>>;

NamePtr nameWithCn(const char* org, const char* cn)
{
    NamePtr name(X509_NAME_new());
    // O first, then CN, both UTF-8; a failure adding either gives null and the caller gives up.
    if (!name
        || X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org), -1,
                                      -1, 0)
            != 1
        || X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1,
                                      -1, 0)
            != 1)
        return {};
    return name;
}

QString commonName(X509_NAME* name)
{
    // Only the first CN entry counts; a name without one gives an empty string.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the buffer, which is copied into a QString and freed below; a
    // negative length means conversion failed and nothing was allocated.
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (len < 0)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

bool writeFile(const QString& path, const QByteArray& bytes, bool secret)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Key files get owner read and write only, set before any bytes are written.
    if (secret)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write returns false without commit, and the temporary file is discarded.
    return file.write(bytes) == bytes.size() && file.commit();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives empty bytes, which certFromPem and keyFromPem turn into
    // null.
    return file.open(QIODevice::ReadOnly) ? file.read(kMaxBodyBytes) : QByteArray();
}

QByteArray jsonError(int code, const char* msg)
{
    // The body of every error and of the "ok" answer, e.g. jsonError(404, "not found") gives
    // {"code":404,"msg":"not found"}.
    QJsonObject obj {{QStringLiteral("code"), code}, {QStringLiteral("msg"), QString::fromLatin1(msg)}};
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

QByteArray reasonPhrase(int status)
{
    // Used for the status line and for the message of parse errors in accept(); an unlisted status
    // gets "Status".
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

using Request = PlatformSimulator::RecordedRequest;

} // namespace

// Returns 0 when more bytes are needed, 1 when out holds a complete request, or an HTTP status
// (400 or 413) to answer with. Bytes after the announced body are ignored.
int PlatformSimulator::parseRequest(const QByteArray& buffer, RecordedRequest& out)
{
    // Until the blank line arrives only the size cap applies: 16385 bytes without it give 413.
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return buffer.size() > kMaxHeaderBytes ? 413 : 0;
    if (headerEnd > kMaxHeaderBytes)
        return 413;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Split on single spaces, the line must give exactly method, target and version, e.g. "GET
    // /files/cert/help?type=1 HTTP/1.1"; a target without a leading "/" or a doubled space gives
    // 400.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") || !requestLine[1].startsWith('/'))
        return 400;
    long long contentLength = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // A line without a colon, or with the colon first, gives 400; names are lowercased so
        // header() can find them.
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return 400;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        headers.append({name, value});
        if (name == "content-length") {
            bool ok = false;
            contentLength = value.toLongLong(&ok);
            // A repeated Content-Length overwrites the earlier value.
            if (!ok || contentLength < 0)
                return 400;
        } else if (name == "transfer-encoding") {
            return 400; // clients of this service send a plain body
        }
    }
    // Checked before waiting for the body, so an announced oversized body is refused at once.
    if (contentLength > kMaxBodyBytes)
        return 413;
    const int bodyStart = headerEnd + 4;
    // E.g. headers ending at 100 put the body at 104; with Content-Length 20 the buffer needs 124
    // bytes, else 0 is returned and reading goes on.
    if (buffer.size() - bodyStart < contentLength)
        return 0;
    out.method = requestLine[0];
    out.target = requestLine[1];
    out.headers = headers;
    // Split at the first "?": "/files/cert/idkey?type=1" gives path "/files/cert/idkey" and query
    // "type=1".
    const int q = out.target.indexOf('?');
    out.path = q < 0 ? out.target : out.target.left(q);
    out.query = q < 0 ? QByteArray() : out.target.mid(q + 1);
    // contentLength is at most kMaxBodyBytes here, so the cast to int keeps its value.
    out.body = buffer.mid(bodyStart, static_cast<int>(contentLength));
    return 1;
}

// Bytes 0x21 to 0x7e are copied as they are; space, control bytes, bytes above 0x7e and the
// backslash itself become \xNN in lowercase hex, e.g. "a b" gives "a\x20b". Escaping the backslash
// keeps the result unambiguous.
QString PlatformSimulator::printable(const QByteArray& text)
{
    QString out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f && byte != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}

namespace {

// Whether text is percent-encoded as the client must send it: nothing but the unreserved
// characters A-Z a-z 0-9 - . _ ~ and "%" with two hexadecimal digits.
bool isPercentEncoded(const QByteArray& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~')
            continue;
        // A "%" needs two hex digits inside the text, e.g. "a%2Fb" passes while "a/b", "a+b" and a
        // trailing "%4" fail.
        if (c == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1]))
            && isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// Whether text is padded standard Base64 (one line) of exactly 256 bytes, in its one
// canonical spelling.
bool isSignatureBase64(const QByteArray& text)
{
    // Decoding stops on any character outside Base64; re-encoding and comparing also rejects
    // unpadded or line-broken spellings. 256 bytes encode to 344 characters ending in "==".
    const QByteArray bytes = QByteArray::fromBase64(text, QByteArray::AbortOnBase64DecodingErrors);
    return bytes.size() == 256 && bytes.toBase64() == text;
}

// Hands each accepted descriptor to onIncoming instead of making QTcpServer's own socket, so the
// connection can become a QSslSocket.
class SimServer : public QTcpServer
{
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr handle) override { onIncoming(handle); }
};

} // namespace

// State shared by the server and its connections; the socket lambdas capture this, so it must
// outlive every socket.
struct PlatformSimulator::Private
{
    // Back pointer used as the parent of sockets and to emit requestHandled.
    PlatformSimulator* q = nullptr;
    SimServer server;
    KeyPtr caKey;
    CertPtr caCert;
    KeyPtr serverKey;
    CertPtr serverCert;
    // Qt copies of the OpenSSL credentials, built by makeQtCredentials and used for each socket
    // and for trust.
    QSslCertificate qtCaCert;
    QSslCertificate qtServerCert;
    QSslKey qtServerKey;

    // fault, httpErrorStatus, delayMs and customReply are read when a download is answered, so a
    // change during a delay applies to the pending answer.
    Fault fault = Fault::None;
    int httpErrorStatus = 500;
    int delayMs = 0;
    QByteArray customReply;
    // reports, helpRequests and requests keep only the last kKeptRecords entries.
    QStringList reports;
    QStringList helpRequests;
    QList<Request> requests;
    // Counts POSTs to the download path before any fault or check; only clearRecords resets it.
    int downloadCount = 0;

    QByteArray serverNames; // subject alternative names of the server certificate; empty: the default
    bool ownCa = false; // a CA of its own even where the build's test CA is at hand

    bool createCa();
    bool issueServerCertificate();
    bool loadCa(const QString& dir);
    bool loadServerCertificate(const QString& dir);
    bool prepareCredentials(const QString& dir);
    bool makeQtCredentials();
    void accept(qintptr handle);
    void readFrom(QSslSocket* socket);
    void serve(QSslSocket* socket, const Request& request);
    void serveDownload(QSslSocket* socket, const Request& request);
    QByteArray downloadAnswer(const Request& request, int& status, QString& note) const;
    void answer(QSslSocket* socket, const QByteArray& method, const QByteArray& target, int status,
                const QByteArray& contentType, const QByteArray& body, const QString& note = QString());
    CertPtr issue(X509_REQ* req, EVP_PKEY* key) const;
};

// A P-256 CA, self-signed, valid 3650 days; its subject key identifier lets issued certificates
// name it through "keyid".
bool PlatformSimulator::Private::createCa()
{
    caKey.reset(EVP_EC_gen("P-256"));
    NamePtr caName = nameWithCn("Orvel Platform Simulator", "Orvel Platform Simulator Test CA");
    if (!caKey || !caName)
        return false;
    caCert = makeCertificate(caName.get(), caKey.get(), nullptr, caKey.get(), 3650,
                             {{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                              {NID_subject_key_identifier, "hash"}});
    return caCert != nullptr;
}

bool PlatformSimulator::Private::issueServerCertificate()
{
    const QByteArray names = serverNames.isEmpty() ? QByteArray("IP:127.0.0.1,DNS:localhost") : serverNames;
    // Clients also match the common name, so it is the first of the names.
    const QByteArray first = names.split(',').first();
    const QByteArray cn = first.mid(first.indexOf(':') + 1);
    serverKey.reset(EVP_EC_gen("P-256"));
    NamePtr serverName = nameWithCn("Orvel Platform Simulator", cn.constData());
    if (!serverKey || !serverName)
        return false;
    // Signed by the CA key, valid 825 days, for server authentication only.
    serverCert = makeCertificate(serverName.get(), serverKey.get(), caCert.get(), caKey.get(), 825,
                                 {{NID_basic_constraints, "critical,CA:FALSE"},
                                  {NID_key_usage, "critical,digitalSignature"},
                                  {NID_ext_key_usage, "serverAuth"},
                                  {NID_subject_alt_name, names.constData()},
                                  {NID_authority_key_identifier, "keyid"}});
    return serverCert != nullptr;
}

bool PlatformSimulator::Private::loadCa(const QString& dir)
{
    QDir d(dir);
    // Files that fail leave null pointers and make ok false; createCa then replaces both members.
    caCert = certFromPem(readFile(d.filePath(QStringLiteral("ca.pem"))));
    caKey = keyFromPem(readFile(d.filePath(QStringLiteral("ca-key.pem"))));
    // A CA whose key does not match, or that has run out, is made anew.
    const bool ok = caCert && caKey && X509_check_private_key(caCert.get(), caKey.get()) == 1
        && X509_cmp_current_time(X509_get0_notAfter(caCert.get())) > 0;
    // Failed reads and checks leave entries on OpenSSL's per-thread error queue; clearing it keeps
    // them out of later error reports.
    ERR_clear_error();
    return ok;
}

bool PlatformSimulator::Private::loadServerCertificate(const QString& dir)
{
    QDir d(dir);
    serverCert = certFromPem(readFile(d.filePath(QStringLiteral("server.pem"))));
    serverKey = keyFromPem(readFile(d.filePath(QStringLiteral("server-key.pem"))));
    // The certificate must match its key, verify under the current CA key (so a CA made anew rules
    // it out) and not have expired.
    const bool ok = serverCert && serverKey && X509_check_private_key(serverCert.get(), serverKey.get()) == 1
        && X509_verify(serverCert.get(), caKey.get()) == 1
        && X509_cmp_current_time(X509_get0_notAfter(serverCert.get())) > 0;
    ERR_clear_error();
    return ok;
}

bool PlatformSimulator::Private::prepareCredentials(const QString& dir)
{
    // The CA comes from dir, else from the built-in test CA when there is no dir and setOwnCa was
    // not called, else it is created.
    const bool caLoaded = !dir.isEmpty() && loadCa(dir);
#ifdef ORVEL_SIM_TEST_CA_DIR
    // Without a state directory, the CA that the build compiles into the tool (from a copy, so
    // the build's own file is not read); the server certificate is this run's alone.
    const bool testCaLoaded = !caLoaded && dir.isEmpty() && !ownCa && loadCa(QStringLiteral(ORVEL_SIM_TEST_CA_DIR));
#else
    const bool testCaLoaded = false;
#endif
    if (!caLoaded && !testCaLoaded && !createCa())
        return false;
    // A certificate for other names is for this run only.
    const bool keep = !dir.isEmpty() && serverNames.isEmpty();
    // Loaded only together with a CA from the same directory; a new CA always gets a new server
    // certificate.
    const bool serverLoaded = caLoaded && keep && loadServerCertificate(dir);
    if (!serverLoaded && !issueServerCertificate())
        return false;
    // Without a directory nothing is written and the credentials last for this run only.
    if (dir.isEmpty())
        return true;
    // A CA loaded from dir is not written back; a new CA, or a newly issued kept server
    // certificate, is written with its key first.
    QDir d(dir);
    if (!d.mkpath(QStringLiteral(".")))
        return false;
    // A server certificate issued anew is kept for the next start where the directory can be
    // written; an installed, read-only one keeps its files and the certificate serves this run.
    if (keep && !serverLoaded && QFileInfo(dir).isWritable()
        && !(writeFile(d.filePath(QStringLiteral("server-key.pem")), keyToPem(serverKey.get()), true)
             && writeFile(d.filePath(QStringLiteral("server.pem")), certToPem(serverCert.get()), false)))
        return false;
    // ca.pem comes last: once it is there, the whole set is.
    return caLoaded
        || (writeFile(d.filePath(QStringLiteral("ca-key.pem")), keyToPem(caKey.get()), true)
            && writeFile(d.filePath(QStringLiteral("ca.pem")), certToPem(caCert.get()), false));
}

bool PlatformSimulator::Private::makeQtCredentials()
{
    // A PEM round trip into Qt's types; any failed conversion leaves a null object and false.
    qtCaCert = QSslCertificate(certToPem(caCert.get()), QSsl::Pem);
    qtServerCert = QSslCertificate(certToPem(serverCert.get()), QSsl::Pem);
    // QSslKey must be told the algorithm: keys made here are P-256, while a loaded key file may
    // hold RSA.
    const QSsl::KeyAlgorithm algorithm = EVP_PKEY_is_a(serverKey.get(), "RSA") ? QSsl::Rsa : QSsl::Ec;
    qtServerKey = QSslKey(keyToPem(serverKey.get()), algorithm, QSsl::Pem, QSsl::PrivateKey);
    return !qtCaCert.isNull() && !qtServerCert.isNull() && !qtServerKey.isNull();
}

void PlatformSimulator::Private::accept(qintptr handle)
{
    // Parented to the simulator, so its destructor can find and delete every open socket.
    auto* socket = new QSslSocket(q);
    // A descriptor the socket cannot take is dropped with the socket.
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(qtServerCert);
    socket->setPrivateKey(qtServerKey);
    // Client certificates are not asked for.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // On the heap because the lambdas share it; freed when the socket is destroyed.
    auto* buffer = new QByteArray;
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    QObject::connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    // answer() calls disconnectFromHost, so the socket deletes itself after its reply has gone
    // out.
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    // A client that does not trust us ends the handshake; that is its business.
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    });
    QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer, idle] {
        // Set once a request is parsed; later bytes are read and dropped, so a connection carries
        // one request.
        if (socket->property("orvelDone").toBool()) {
            socket->readAll(); // one request per connection
            return;
        }
        buffer->append(socket->readAll());
        // Restarted on every chunk, so only 15 s of silence aborts the connection.
        idle->start(kIdleTimeoutMs);
        Request request;
        const int result = parseRequest(*buffer, request);
        // 0 means the request is incomplete: wait for more bytes.
        if (result == 0)
            return;
        socket->setProperty("orvelDone", true);
        idle->stop();
        buffer->clear();
        if (result == 1)
            serve(socket, request);
        else
            answer(socket, "?", "?", result, "application/json", jsonError(result, reasonPhrase(result).constData()));
    });
    // Also bounds the handshake: a client that never finishes TLS is aborted after 15 s.
    idle->start(kIdleTimeoutMs);
    socket->startServerEncryption();
}

namespace {
// Keeps the last max entries of a record list.
template <class List> void keepLast(List& list, int max)
{
    // Drops from the front, so the newest stay, e.g. five entries with max 3 keep the last three.
    while (list.size() > max)
        list.removeFirst();
}
} // namespace

void PlatformSimulator::Private::serve(QSslSocket* socket, const Request& request)
{
    // Every parsed request is recorded first, whatever its answer.
    requests.append(request);
    keepLast(requests, kKeptRecords);
    if (request.path == kDownloadPath) {
        if (request.method != "POST") {
            answer(socket, request.method, request.target, 405, "application/json",
                   jsonError(405, "method not allowed"));
            return;
        }
        // Counted before faults and the delay, so a download answered with an error, or whose
        // client went away, still counts.
        ++downloadCount;
        serveDownload(socket, request);
        return;
    }
    if (request.method != "GET") {
        answer(socket, request.method, request.target, 405, "application/json", jsonError(405, "method not allowed"));
        return;
    }
    if (request.path == kReportPath) {
        // Stored as the raw query string; eventTypes and errorCodes parse it.
        reports.append(QString::fromUtf8(request.query));
        keepLast(reports, kKeptRecords);
        answer(socket, request.method, request.target, 200, "application/json", jsonError(0, "ok"));
    } else if (request.path == kHelpPath) {
        helpRequests.append(QString::fromUtf8(request.query));
        keepLast(helpRequests, kKeptRecords);
        const QUrlQuery query(QString::fromUtf8(request.query));
        // Escaped before going into the page, e.g. "<b>" becomes "&lt;b&gt;"; a missing item gives
        // an empty string.
        const QString step = query.queryItemValue(QStringLiteral("type")).toHtmlEscaped();
        const QString code = query.queryItemValue(QStringLiteral("errorcode")).toHtmlEscaped();
        const QString html
            = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Certificate tool "
                             "help</title></head>\n<body><h1>Certificate tool help</h1>\n<p>Step %1, "
                             "error code %2.</p>\n</body></html>\n")
                  .arg(step, code);
        answer(socket, request.method, request.target, 200, "text/html; charset=utf-8", html.toUtf8());
    } else {
        answer(socket, request.method, request.target, 404, "application/json", jsonError(404, "not found"));
    }
}

void PlatformSimulator::Private::serveDownload(QSslSocket* socket, const Request& request)
{
    // The socket may be destroyed while the answer is delayed; respond then returns without doing
    // anything.
    QPointer<QSslSocket> guard(socket);
    // The request is captured by value, so a delayed answer has its own copy.
    auto respond = [this, guard, request] {
        if (!guard)
            return;
        // The checks run in this order, so HttpError wins over a custom reply, and a custom reply
        // wins over NotJson.
        if (fault == Fault::CloseConnection) {
            // No bytes are sent; the handler still hears of it, with status 0.
            emit q->requestHandled(printable(request.method), printable(request.target), 0, QString());
            guard->abort();
            return;
        }
        if (fault == Fault::HttpError) {
            answer(guard, request.method, request.target, httpErrorStatus, "application/json",
                   jsonError(httpErrorStatus, "service error"));
            return;
        }
        // isNull, not isEmpty: an empty but non-null body is still sent as an empty 200 reply; a
        // null QByteArray turns the custom reply off.
        if (!customReply.isNull()) {
            answer(guard, request.method, request.target, 200, "application/json", customReply);
            return;
        }
        if (fault == Fault::NotJson) {
            answer(guard, request.method, request.target, 200, "text/html",
                   "<html><body>Service temporarily unavailable</body></html>");
            return;
        }
        int status = 200;
        QString note;
        const QByteArray body = downloadAnswer(request, status, note);
        answer(guard, request.method, request.target, status, "application/json", body, note);
    };
    // Queued with the socket as context, so the answer is dropped if the socket is deleted first.
    if (delayMs > 0)
        QTimer::singleShot(delayMs, socket, respond);
    else
        respond();
}

// Returns 0 with the three fields filled, or the code and message of the first rule broken; the
// order of the checks decides which code a body breaking several rules gets.
int PlatformSimulator::checkDownloadForm(const RecordedRequest& request, QByteArray& mchId, QByteArray& csr,
                                         QByteArray& sign, const char*& message)
{
    if (request.target.contains('?')) {
        message = "the download takes no query string";
        return 1010;
    }
    const QByteArray contentType = request.header("content-type");
    // Only the part before ";" is compared, case-insensitively, so
    // "Application/X-WWW-Form-Urlencoded; charset=utf-8" passes.
    if (contentType.split(';').first().trimmed().toLower() != "application/x-www-form-urlencoded") {
        message = "content type must be application/x-www-form-urlencoded";
        return 1011;
    }
    // One pass over the fields, each name looked up once: a body of many thousand fields costs
    // no more than its length.
    QList<QByteArray> names;
    QList<QByteArray> values;
    QSet<QByteArray> seen;
    bool duplicate = false;
    for (const QByteArray& pair : request.body.split('&')) {
        // The name is everything before the first "="; a field without "=" gets an empty value,
        // e.g. "mch_id=1&csr" gives csr "".
        const int eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        // Names are compared as sent, not percent-decoded; a repeated one ends the pass with 1013
        // before missing fields are looked at.
        if (seen.contains(name)) {
            duplicate = true;
            break;
        }
        seen.insert(name);
        names.append(name);
        values.append(eq < 0 ? QByteArray() : pair.mid(eq + 1));
    }
    if (duplicate) {
        message = "duplicate field";
        return 1013;
    }
    const QList<QByteArray> expected {"mch_id", "csr", "sign"};
    for (const QByteArray& name : expected) {
        if (!names.contains(name)) {
            message = "missing parameter";
            return 1001;
        }
    }
    // All three are present here, so this catches wrong order or extra fields, e.g. "csr, mch_id,
    // sign" or a fourth field.
    if (names != expected) {
        message = "fields must be exactly mch_id, csr, sign in this order";
        return 1012;
    }
    // Only csr and sign must be strictly percent-encoded; mch_id is taken as sent.
    if (!isPercentEncoded(values[1])) {
        message = "csr is not percent-encoded";
        return 1014;
    }
    if (!isPercentEncoded(values[2])) {
        message = "sign is not percent-encoded";
        return 1015;
    }
    mchId = values[0];
    csr = QByteArray::fromPercentEncoding(values[1]);
    sign = QByteArray::fromPercentEncoding(values[2]);
    // The decoded sign must be the canonical Base64 spelling of 256 bytes.
    if (!isSignatureBase64(sign)) {
        message = "sign is not padded standard Base64 of 256 bytes";
        return 1016;
    }
    return 0;
}

// Refusals keep status 200 with a nonzero code and set note to "refused <code> <text>"; only a
// failure to issue sets status 500.
QByteArray PlatformSimulator::Private::downloadAnswer(const Request& request, int& status, QString& note) const
{
    status = 200;
    QByteArray mchId;
    QByteArray csr;
    QByteArray signText;
    const char* message = "";
    const int refusal = checkDownloadForm(request, mchId, csr, signText, message);
    auto refuse = [&note](int code, const char* text) {
        note = QStringLiteral("refused %1 %2").arg(code).arg(QLatin1String(text));
        return jsonError(code, text);
    };
    if (refusal)
        return refuse(refusal, message);

    BioPtr bio = memBio(csr);
    // The decoded csr must be a PEM certificate request with a readable public key, else 1002.
    ReqPtr req(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EVP_PKEY* key = req ? X509_REQ_get0_pubkey(req.get()) : nullptr;
    if (!req || !key) {
        ERR_clear_error();
        return refuse(1002, "invalid csr");
    }
    // The request's own signature is checked with its own key.
    if (X509_REQ_verify(req.get(), key) != 1) {
        ERR_clear_error();
        return refuse(1003, "csr signature invalid");
    }
    // The common name must equal mch_id exactly as UTF-8 text, else 1004.
    if (commonName(X509_REQ_get_subject_name(req.get())) != QString::fromUtf8(mchId))
        return refuse(1004, "csr common name does not match mch_id");

    const QByteArray sign = QByteArray::fromBase64(signText);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // A SHA-256 signature by the request's RSA key over the csr bytes exactly as decoded; a key
    // that is not RSA fails with 1005.
    const bool signOk = !sign.isEmpty() && EVP_PKEY_is_a(key, "RSA") && ctx
        && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sign.constData()),
                            static_cast<size_t>(sign.size()), reinterpret_cast<const unsigned char*>(csr.constData()),
                            static_cast<size_t>(csr.size()))
            == 1;
    ERR_clear_error();
    if (!signOk)
        return refuse(1005, "sign invalid");

    // Fault::OtherKey certifies the server key under the request's subject, so the certificate
    // does not match the merchant's key.
    CertPtr cert = issue(req.get(), fault == Fault::OtherKey ? serverKey.get() : key);
    if (!cert) {
        ERR_clear_error();
        status = 500;
        return jsonError(1006, "cannot issue certificate");
    }
    const QString pem = QString::fromLatin1(certToPem(cert.get()));
    QJsonObject reply {{QStringLiteral("code"), 0}, {QStringLiteral("msg"), QStringLiteral("ok")}};
    // TopLevelCert puts mch_cert beside code instead of inside data.
    if (fault == Fault::TopLevelCert)
        reply.insert(QStringLiteral("mch_cert"), pem);
    else
        reply.insert(QStringLiteral("data"), QJsonObject {{QStringLiteral("mch_cert"), pem}});
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

CertPtr PlatformSimulator::Private::issue(X509_REQ* req, EVP_PKEY* key) const
{
    // Subject copied from the request, valid 365 days, for client authentication; the caller picks
    // the key.
    return makeCertificate(X509_REQ_get_subject_name(req), key, caCert.get(), caKey.get(), 365,
                           {{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                            {NID_ext_key_usage, "clientAuth"},
                            {NID_authority_key_identifier, "keyid"}});
}

void PlatformSimulator::Private::answer(QSslSocket* socket, const QByteArray& method, const QByteArray& target,
                                        int status, const QByteArray& contentType, const QByteArray& body,
                                        const QString& note)
{
    // A complete HTTP/1.1 reply with an exact Content-Length and Connection: close, matching one
    // request per connection.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    socket->write(out);
    socket->disconnectFromHost(); // after the written bytes have gone out
    // note is empty except for refused downloads.
    emit q->requestHandled(printable(method), printable(target), status, note);
}

PlatformSimulator::PlatformSimulator(QObject* parent)
    : QObject(parent)
    , d(new Private)
{
    d->q = this;
    // Wired before any listen(), so no connection arrives without a handler.
    d->server.onIncoming = [this](qintptr handle) { d->accept(handle); };
}

PlatformSimulator::~PlatformSimulator()
{
    // Closed first so no connection arrives during teardown; sockets are deleted before d because
    // their lambdas use its members.
    d->server.close();
    // Open connections are children of this object and go with it.
    const auto sockets = findChildren<QSslSocket*>();
    for (QSslSocket* socket : sockets)
        delete socket;
    delete d;
}

bool PlatformSimulator::start(quint16 port, const QString& stateDir)
{
    // A second call returns true and ignores the new port and directory.
    if (d->server.isListening())
        return true;
    if (!initState(stateDir) || !d->makeQtCredentials())
        return false;
    // Localhost only; port 0 lets the system pick one, read back by port().
    return d->server.listen(QHostAddress::LocalHost, port);
}

bool PlatformSimulator::initState(const QString& stateDir)
{
    const bool ok = d->prepareCredentials(stateDir);
    // Clears whatever the credential steps left on OpenSSL's error queue, whether they worked or
    // not.
    ERR_clear_error();
    return ok;
}

void PlatformSimulator::setServerNames(const QByteArray& subjectAltNames)
{
    // Read when start() issues the server certificate, so it must be set before start().
    d->serverNames = subjectAltNames;
}

void PlatformSimulator::setOwnCa()
{
    // Read only by start(), so it must be set before it.
    d->ownCa = true;
}

quint16 PlatformSimulator::port() const
{
    return d->server.serverPort();
}

QString PlatformSimulator::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QSslCertificate PlatformSimulator::caCertificate() const
{
    return d->qtCaCert;
}

QByteArray PlatformSimulator::caCertificatePem() const
{
    return d->caCert ? certToPem(d->caCert.get()) : QByteArray();
}

void PlatformSimulator::trustInDefaultConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    // Appended only once, so repeated calls do not grow the list; only configurations taken from
    // the default afterwards see it.
    if (!cas.contains(d->qtCaCert)) {
        cas.append(d->qtCaCert);
        config.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(config);
    }
}

void PlatformSimulator::setFault(Fault fault)
{
    d->fault = fault;
}

void PlatformSimulator::setHttpErrorStatus(int status)
{
    d->httpErrorStatus = status;
}

void PlatformSimulator::setDelayMs(int ms)
{
    d->delayMs = ms;
}

void PlatformSimulator::setCustomReply(const QByteArray& body)
{
    d->customReply = body;
}

QStringList PlatformSimulator::reports() const
{
    return d->reports;
}

QStringList PlatformSimulator::helpRequests() const
{
    return d->helpRequests;
}

QList<PlatformSimulator::RecordedRequest> PlatformSimulator::requests() const
{
    return d->requests;
}

QByteArray PlatformSimulator::RecordedRequest::header(const QByteArray& name) const
{
    // Names are stored lowercased, so any spelling finds them; the first match wins and an absent
    // header gives empty bytes.
    const QByteArray lower = name.toLower();
    for (const auto& header : headers) {
        if (header.first == lower)
            return header.second;
    }
    return {};
}

int PlatformSimulator::downloadRequestCount() const
{
    return d->downloadCount;
}

void PlatformSimulator::clearRecords()
{
    // Fault, delay and custom reply are left as they are.
    d->reports.clear();
    d->helpRequests.clear();
    d->requests.clear();
    d->downloadCount = 0;
}

QByteArray PlatformSimulator::issueCertificate(const QByteArray& csrPem) const
{
    // Issues without any form or signature check; empty bytes when the request cannot be read or
    // its self-signature fails.
    BioPtr bio = memBio(csrPem);
    ReqPtr req(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EVP_PKEY* key = req ? X509_REQ_get0_pubkey(req.get()) : nullptr;
    CertPtr cert = key && X509_REQ_verify(req.get(), key) == 1 ? d->issue(req.get(), key) : nullptr;
    ERR_clear_error();
    return cert ? certToPem(cert.get()) : QByteArray();
}
