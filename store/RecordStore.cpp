#include "store/RecordStore.h"

#include "app/Logger.h"
#include "app/Platform.h"
#include "cert/Base64.h"
#include "cert/CertManager.h"
#include "store/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int kBlock = 16;
constexpr qint64 kMaxRecordSize = 64 * 1024;
const char* const kNamePrefix = "MarvaneTmpFileForCertTool";

QString& directoryOverride()
{
    static QString dir;
    return dir;
}

// The key text taken byte for byte, cut to 16 bytes or padded with zero bytes.
void aesKey(const std::string& keyText, unsigned char key[kBlock])
{
    std::memset(key, 0, kBlock);
    std::memcpy(key, keyText.data(), std::min<size_t>(keyText.size(), kBlock));
}

int aesRun(bool encrypt, const uint8_t* in, int inLen, uint8_t* out, const std::string& keyText)
{
    unsigned char key[kBlock];
    const unsigned char iv[kBlock] = {};
    aesKey(keyText, key);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    const bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 && EVP_CipherUpdate(ctx.get(), out, &len, in, inLen) == 1
        && EVP_CipherFinal_ex(ctx.get(), out + len, &tail) == 1 && len + tail == inLen;
    if (!ok)
        ERR_clear_error();
    return ok ? 0 : -1;
}

int noPassword(char*, int, int, void*)
{
    return -1;
}

QString recordName(const std::string& mchId, const std::string& mchName)
{
    const std::string source = std::string(kNamePrefix) + "_" + mchId + "_" + mchName;
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(source.data(), static_cast<int>(source.size())), QCryptographicHash::Md5)
            .toHex());
}

// A merchant ID: 8 to 10 ASCII digits.
bool isMerchantId(const std::string& id)
{
    if (id.size() < 8 || id.size() > 10)
        return false;
    for (char c : id) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The record directory, checked: a real directory of the current user that nobody else may write
// to, so nobody else can have put a record there. An invalid descriptor when it is not.
SafeFile::Fd openRecordDirectory()
{
    QString why;
    const QString dir = RecordStore::recordDirectory();
    SafeFile::Fd fd = SafeFile::openPrivateDirectory(dir, why);
    if (!fd.valid() && SafeFile::kindOf(SafeFile::encodeName(dir), false) != SafeFile::Kind::Missing) {
        Logger::instance()->log("record directory refused, %s: %s", qUtf8Printable(why), qUtf8Printable(dir));
    }
    return fd;
}

} // namespace

namespace RecordStore {

const char* const kRecordKeyText = "q7!Lm^2x#Vb9&Rt4";

QString recordDirectory()
{
    const QString& dir = directoryOverride();
    return dir.isEmpty() ? Platform::recordDirectory() : dir;
}

void setRecordDirectoryForTests(const QString& dir)
{
    directoryOverride() = dir;
}

QString recordPath(const std::string& mchId, const std::string& mchName)
{
    return QDir::toNativeSeparators(recordDirectory() + QLatin1Char('/') + recordName(mchId, mchName));
}

bool exists(const std::string& mchId, const std::string& mchName)
{
    // Any entry counts, a dangling link too: the reader then tells what is wrong with it.
    return SafeFile::kindOf(SafeFile::encodeName(recordPath(mchId, mchName)), false) != SafeFile::Kind::Missing;
}

bool remove(const std::string& mchId, const std::string& mchName)
{
    SafeFile::Fd dir = openRecordDirectory();
    return dir.valid() && SafeFile::removeEntry(dir.get(), recordName(mchId, mchName));
}

int aesEncrypt(const uint8_t* in, int inLen, uint8_t* out, int outSize, const std::string& keyText)
{
    if (!in || !out || inLen < 0)
        return -1;
    const int padded = (inLen / kBlock + 1) * kBlock;
    if (outSize < padded)
        return -1;
    std::vector<uint8_t> plain(static_cast<size_t>(padded), 0);
    std::memcpy(plain.data(), in, static_cast<size_t>(inLen));
    return aesRun(true, plain.data(), padded, out, keyText);
}

int aesDecrypt(const uint8_t* in, int inLen, uint8_t* out, int outSize, const std::string& keyText)
{
    // Only whole blocks: reading must never run past the decoded data.
    if (!in || !out || inLen <= 0 || inLen % kBlock != 0 || outSize < inLen)
        return -1;
    return aesRun(false, in, inLen, out, keyText);
}

int encryptRecordText(const std::string& plain, const std::string& keyText, std::string& out)
{
    if (plain.size() > static_cast<size_t>(INT32_MAX / 2))
        return -1;
    const int inLen = static_cast<int>(plain.size());
    const int padded = (inLen / kBlock + 1) * kBlock;
    std::vector<uint8_t> cipher(static_cast<size_t>(padded));
    if (aesEncrypt(reinterpret_cast<const uint8_t*>(plain.data()), inLen, cipher.data(), padded, keyText) != 0)
        return -1;
    std::vector<char> text(static_cast<size_t>((padded + 2) / 3 * 4 + 1));
    int textLen = 0;
    if (Base64::encode(cipher.data(), padded, text.data(), static_cast<int>(text.size()), &textLen) != 0)
        return -1;
    out.assign(text.data(), static_cast<size_t>(textLen));
    return 0;
}

int decryptRecordText(const std::string& text, const std::string& keyText, std::string& out)
{
    if (text.size() > static_cast<size_t>(INT32_MAX / 2))
        return -1;
    const int len = static_cast<int>(text.size());
    std::vector<uint8_t> cipher(static_cast<size_t>(len / 4 * 3 + 1));
    int cipherLen = 0;
    if (Base64::decode(text.data(), len, cipher.data(), static_cast<int>(cipher.size()), &cipherLen) != 0)
        return -1;
    std::vector<uint8_t> plain(static_cast<size_t>(cipherLen) + 1, 0);
    if (aesDecrypt(cipher.data(), cipherLen, plain.data(), cipherLen, keyText) != 0)
        return -1;
    const auto end = std::find(plain.begin(), plain.begin() + cipherLen, 0);
    out.assign(plain.begin(), end);
    return 0;
}

int parseRecord(const std::string& json, std::string& mchId, PKeyPtr& keyPair)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<int>(json.size())), &error);
    if (error.error != QJsonParseError::NoError)
        return 30026;
    if (!doc.isObject())
        return 30027;
    // A member of the wrong type counts as missing: a number as "spNo" must not blank the ID.
    const QJsonObject record = doc.object();
    const QJsonValue spNo = record.value(QStringLiteral("spNo"));
    const QJsonValue key = record.value(QStringLiteral("key"));
    if (!spNo.isString() || !key.isString())
        return 30028;
    // The record of another merchant (or a name that is no merchant ID) is damaged: its "spNo"
    // would become the ID in the request, the PKCS#12 password and the archive name.
    const std::string recordId = spNo.toString().toStdString();
    if (recordId != mchId || !isMerchantId(recordId)) {
        Logger::instance()->log("record is not of merchant %s", mchId.c_str());
        return 30028;
    }

    const QByteArray keyPem = key.toString().toUtf8();
    CertManager* manager = CertManager::instance();
    BioPtr bio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    if (!bio) {
        manager->logCryptoError();
        return 30029;
    }
    PKeyPtr read(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
    // Only an RSA key can sign the requests and the download.
    if (!read || EVP_PKEY_get_base_id(read.get()) != EVP_PKEY_RSA) {
        if (!read)
            manager->logCryptoError();
        else
            Logger::instance()->log("error. %s", "the stored key is not an RSA key");
        return 30030;
    }
    keyPair = std::move(read);
    return 0;
}

int save(const std::string& mchId, const std::string& mchName, EVP_PKEY* keyPair)
{
    if (!keyPair || mchId.empty())
        return 30010;
    std::string pem;
    const int pemCode = CertManager::instance()->keyToPem(keyPair, pem, false);
    if (pemCode != 0)
        return pemCode;

    QJsonObject record;
    record.insert(QStringLiteral("spNo"), QString::fromStdString(mchId));
    record.insert(QStringLiteral("key"), QString::fromStdString(pem));
    const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return 30011;

    std::string text;
    if (encryptRecordText(json.toStdString(), kRecordKeyText, text) != 0)
        return 30012;

    const QString dirPath = recordDirectory();
    if (!SafeFile::makeDirectories(dirPath)) {
        Logger::instance()->log("record directory not created, %s: %s", qUtf8Printable(SafeFile::lastError()),
                                qUtf8Printable(dirPath));
        return 30013;
    }
    SafeFile::Fd dir = openRecordDirectory();
    if (!dir.valid())
        return 30013;

    const QString name = recordName(mchId, mchName);
    const QByteArray content(text.data(), static_cast<int>(text.size()));
    // A recovered key saved again gives the same bytes: keep the file, spare the disk sync.
    QByteArray current;
    QString why;
    if (SafeFile::readPrivateFile(dir.get(), name, kMaxRecordSize, current, why) == SafeFile::ReadResult::Ok
        && current == content)
        return 0;

    // Written whole or not at all, readable by its owner only, never through a link: a new file
    // renamed over whatever of the user's is at the record's name.
    if (!SafeFile::replaceFile(dir.get(), name, content, 0600, why, true)) {
        Logger::instance()->log("record not written, %s", qUtf8Printable(why));
        return 30014;
    }
    return 0;
}

int recoverKeyPair(std::string& mchId, const std::string& mchName, PKeyPtr& keyPair)
{
    if (!exists(mchId, mchName))
        return 30022;
    SafeFile::Fd dir = openRecordDirectory();
    if (!dir.valid())
        return 30023;
    const QString name = recordName(mchId, mchName);
    QByteArray content;
    QString why;
    switch (SafeFile::readPrivateFile(dir.get(), name, kMaxRecordSize, content, why)) {
    case SafeFile::ReadResult::Missing:
        return 30022;
    case SafeFile::ReadResult::Refused:
        Logger::instance()->log("record refused, %s: %s", qUtf8Printable(why), qUtf8Printable(name));
        return 30023;
    case SafeFile::ReadResult::Ok:
        break;
    }
    if (content.isEmpty())
        return 30024;

    std::string json;
    if (decryptRecordText(content.toStdString(), kRecordKeyText, json) != 0) {
        // Known to be a regular file of ours in our own directory: this deletes nothing else.
        SafeFile::removeEntry(dir.get(), name);
        return 30025;
    }
    return parseRecord(json, mchId, keyPair);
}

} // namespace RecordStore
