#pragma once

// Helpers shared by the network tests: a merchant key with its signed request, and a
// window that records what reaches it.

#include "net/QRequestBase.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <memory>
#include <string>

#include "cert/OsslPtr.h"
#include <openssl/evp.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

// Tests that need a reply but are not about the time-out wait this long for it
// (HXNetWorker::setReplyTimeoutForTests), and check for it a little longer: under the sanitizers
// beside busy loops a TLS exchange may take longer than the product's 5 s.
constexpr int kLoadedReplyTimeoutMs = 30000;
constexpr int kReplyWaitMs = kLoadedReplyTimeoutMs + 5000;

inline QByteArray memBioText(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(len));
}

// A PEM certificate request for subject CN, carrying publicKey and signed with signKey.
inline std::string makeCsr(const std::string& cn, EVP_PKEY* publicKey, EVP_PKEY* signKey)
{
    X509ReqPtr req(X509_REQ_new());
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test shop"), -1, -1,
                               0);
    X509_REQ_set_pubkey(req.get(), publicKey);
    X509_REQ_sign(req.get(), signKey, EVP_sha256());
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_REQ(bio.get(), req.get());
    return memBioText(bio.get()).toStdString();
}

// Base64 of the SHA-256 RSA PKCS#1 v1.5 signature of text.
inline std::string signText(EVP_PKEY* key, const std::string& text)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    QByteArray sig(static_cast<int>(len), '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    sig.truncate(static_cast<int>(len));
    return sig.toBase64().toStdString();
}

inline X509Ptr certFromPem(const QByteArray& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// A merchant as the tool would present it: ID, RSA key and the request for both.
struct TestMerchant
{
    std::string mchId;
    PKeyPtr key;
    std::string csr;
    std::string sign;

    explicit TestMerchant(std::string id)
        : mchId(std::move(id))
        , key(EVP_RSA_gen(2048))
        , csr(makeCsr(mchId, key.get(), key.get()))
        , sign(signText(key.get(), csr))
    {
    }
};

// A window that records every reply and time-out that reaches it.
class RecordingWindow : public QRequestBase
{
public:
    QList<QByteArray> replies;
    int timeouts = 0;
    qint64 timeoutAfterMs = -1; // since markSent()
    QElapsedTimer sent;

    void markSent() { sent.start(); }
    void handleReply(QByteArray body) override { replies.append(body); }
    void handleTimeout() override
    {
        ++timeouts;
        timeoutAfterMs = sent.isValid() ? sent.elapsed() : -1;
    }
};
