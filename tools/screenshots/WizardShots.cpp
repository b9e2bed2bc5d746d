// The wizard's pages as the user sees them on the way through, for the README.
#include "WizardShots.h"

#include "cert/CertManager.h"
#include "cert/OsslPtr.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelDialogImportCert.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/OrvelMainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// Put on the clipboard just before the merchant-info page is built.
const char kMerchantLine[] = "mch_id=12345678&mch_name=Lumora Demo Shop";

// A request string for the demo merchant (key pair made once).
std::string demoRequest()
{
    // Cached across calls. The first call makes the key pair and the request, and later calls
    // return the same string. If generateKeyPair fails, the string stays empty and the next call
    // tries again.
    static std::string request;
    if (request.empty()) {
        CertManager* manager = CertManager::instance();
        manager->setProperty("12345678", "Lumora Demo Shop");
        // A request is made only when key generation returned 0.
        if (manager->generateKeyPair() == 0) {
            manager->createCSR(request);
        }
    }
    return request;
}

// A self-signed certificate for the demo key, standing in for the issued one.
QString demoCertificate()
{
    // Called for its side effect: it makes sure keyPair exists, so the certificate carries the
    // same key as the request.
    demoRequest();
    EVP_PKEY* key = CertManager::instance()->keyPair.get();
    X509Ptr cert(X509_new());
    // With no key, or no X509 object, the empty string goes to the clipboard instead.
    if (!key || !cert) {
        return {};
    }
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid from now for 365 * 24 * 3600 = 31,536,000 seconds. The L keeps the product in long.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("12345678"), -1, -1,
                               0);
    // Issuer equal to subject, together with signing by the same key below, makes the certificate
    // self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    // The memory BIO's data has no terminating zero, so its length is passed explicitly. The text
    // is copied into the QString before bio frees the buffer. trimmed drops the PEM's trailing
    // newline.
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, static_cast<int>(len)).trimmed();
}

QWidget* mainWindow()
{
    // Set before the window is built, so the main window is built with this path already in place.
    CertManager::instance()->certDir = QStringLiteral("/home/merchant/cert");
    return new OrvelMainWindow(nullptr);
}

QWidget* merchantInfo()
{
    QApplication::clipboard()->setText(QString::fromLatin1(kMerchantLine));
    return new OrvelDialogApplyCertInfo(nullptr);
}

QWidget* merchantInfoErrors()
{
    // Cleared so the clipboard holds no merchant line when the page is built.
    QApplication::clipboard()->clear();
    auto* page = new OrvelDialogApplyCertInfo(nullptr);
    const auto edits = page->findChildren<QLineEdit*>();
    // The first two line edits found get input for the error picture: an id with a letter in it
    // and a name of 70 characters.
    edits.at(0)->setText(QStringLiteral("1234a"));
    edits.at(1)->setText(QString(70, QLatin1Char('x')));
    return page;
}

QWidget* requestString()
{
    auto* page = new OrvelDialogApplyCertCSR(nullptr);
    page->setRequestString(demoRequest());
    return page;
}

QWidget* importCertificate()
{
    // The certificate is on the clipboard before the import page is built.
    QApplication::clipboard()->setText(demoCertificate());
    return new OrvelDialogImportCert(nullptr);
}

QWidget* result()
{
    auto* page = new OrvelDialogImportCertResult(nullptr);
    page->setCertPath(QStringLiteral("/home/merchant/cert"));
    return page;
}

} // namespace

QList<Screenshot> wizardScreenshots()
{
    // The names carry the wizard's order, from the main window (1) to the result page (5).
    return {
        {QStringLiteral("wizard_1_main"), mainWindow},
        {QStringLiteral("wizard_2_merchant_info"), merchantInfo},
        {QStringLiteral("wizard_2_merchant_info_errors"), merchantInfoErrors},
        {QStringLiteral("wizard_3_request_string"), requestString},
        {QStringLiteral("wizard_4_import_certificate"), importCertificate},
        {QStringLiteral("wizard_5_result"), result},
    };
}
