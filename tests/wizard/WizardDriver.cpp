#include "WizardDriver.h"

#include "cert/OsslPtr.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace WizardDriver {

bool startPlatform(PlatformSimulator& sim)
{
    if (!sim.start()) {
        return false;
    }
    Reports::setPlatformHost(sim.hostAndPort());
    sim.trustInDefaultConfiguration();
    return true;
}

QPushButton* button(QWidget* window, const QString& text)
{
    const auto buttons = window->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->text() == text && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

QPushButton* closeButton(QWidget* window)
{
    auto* bar = window->findChild<QWidget*>(QStringLiteral("topBarWidget"));
    if (!bar) {
        return nullptr;
    }
    const auto buttons = bar->findChildren<QPushButton*>();
    return buttons.isEmpty() ? nullptr : buttons.last();
}

void click(QAbstractButton* b)
{
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
}

void setClipboard(const QString& text)
{
    QApplication::clipboard()->setText(text);
}

QString clipboard()
{
    return QApplication::clipboard()->text();
}

void answerNextBox(const QString& buttonText, Answer* answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    if (answer) {
        delete answer->poll.data();
        answer->poll = timer;
    }
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText, answer, clock] {
        if (!answer && clock->elapsed() > 15000) {
            timer->deleteLater();
            return;
        }
        QWidgetList candidates;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            candidates.append(modal);
        }
        candidates += QApplication::topLevelWidgets();
        for (QWidget* box : candidates) {
            if (!box->isVisible() || !box->isModal()) {
                continue;
            }
            if (QPushButton* b = button(box, buttonText)) {
                if (answer) {
                    answer->answered = true;
                    const auto labels = box->findChildren<QLabel*>();
                    for (QLabel* l : labels) {
                        answer->texts.append(l->text());
                    }
                }
                timer->stop();
                timer->deleteLater();
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        }
    });
    timer->start();
}

int execApp(const std::function<void()>& start, int limitMs)
{
    QTimer first;
    first.setSingleShot(true);
    QObject::connect(&first, &QTimer::timeout, start);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    first.start(0);
    limit.start(limitMs);
    return QCoreApplication::exec();
}

QList<int> sorted(QList<int> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

static QList<int> reportValues(const PlatformSimulator& sim, const QString& key)
{
    QList<int> values;
    const QStringList reports = sim.reports();
    for (const QString& q : reports) {
        const QUrlQuery query(q);
        if (query.hasQueryItem(key)) {
            values.append(query.queryItemValue(key).toInt());
        }
    }
    return values;
}

QList<int> eventTypes(const PlatformSimulator& sim)
{
    return reportValues(sim, QStringLiteral("type"));
}

QList<int> errorCodes(const PlatformSimulator& sim)
{
    return reportValues(sim, QStringLiteral("errorcode"));
}

static BioPtr memBio(const QByteArray& data)
{
    return BioPtr(BIO_new_mem_buf(data.constData(), data.size()));
}

void checkBundle(const QString& dir, const QString& mchId)
{
    // The name the run gave it (a run may cross midnight): the merchant ID and a valid date.
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot);
    QCOMPARE(files.size(), 1);
    const QString zipName = files.first();
    const QRegularExpressionMatch name
        = QRegularExpression(QStringLiteral("\\A%1_([0-9]{8})_cert\\.zip\\z").arg(mchId)).match(zipName);
    QVERIFY2(name.hasMatch(), qPrintable(zipName));
    QVERIFY(QDate::fromString(name.captured(1), QStringLiteral("yyyyMMdd")).isValid());

    QuaZip zip(dir + QLatin1Char('/') + zipName);
    QVERIFY(zip.open(QuaZip::mdUnzip));
    QMap<QString, QByteArray> entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile entry(&zip);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        entries.insert(entry.getActualFileName(), entry.readAll());
        entry.close();
        QCOMPARE(entry.getZipError(), UNZ_OK);
    }
    QCOMPARE(entries.keys(),
             (QStringList {QStringLiteral("README.txt"), QStringLiteral("apiclient_cert.p12"),
                           QStringLiteral("apiclient_cert.pem"), QStringLiteral("apiclient_key.pem")}));
    QVERIFY(!entries.value(QStringLiteral("README.txt")).isEmpty());

    // The PKCS#12 is made with the algorithms of the older tools (RC2-40 for the certificate bag),
    // which OpenSSL 3 reads only with its legacy provider.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    QVERIFY(legacy && standard);
    BioPtr p12Bio = memBio(entries.value(QStringLiteral("apiclient_cert.p12")));
    Pkcs12Ptr p12(d2i_PKCS12_bio(p12Bio.get(), nullptr));
    QVERIFY(p12);
    QVERIFY(!PKCS12_verify_mac(p12.get(), "wrong", -1));
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    QVERIFY(PKCS12_parse(p12.get(), mchId.toLatin1().constData(), &rawKey, &rawCert, nullptr) == 1);
    PKeyPtr p12Key(rawKey);
    X509Ptr p12Cert(rawCert);
    QVERIFY(X509_check_private_key(p12Cert.get(), p12Key.get()) == 1);

    BioPtr certBio = memBio(entries.value(QStringLiteral("apiclient_cert.pem")));
    X509Ptr pemCert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    BioPtr keyBio = memBio(entries.value(QStringLiteral("apiclient_key.pem")));
    PKeyPtr pemKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    QVERIFY(pemCert && pemKey);
    QCOMPARE(X509_cmp(pemCert.get(), p12Cert.get()), 0);
    QCOMPARE(EVP_PKEY_eq(pemKey.get(), p12Key.get()), 1);
}

QByteArray foreignRequest()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("/dev/null"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=someone else")});
    openssl.waitForFinished(60000);
    return openssl.readAllStandardOutput();
}

} // namespace WizardDriver
