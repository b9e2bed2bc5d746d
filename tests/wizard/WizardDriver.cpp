/*
 * Helpers that drive the wizard's real windows against a running PlatformSimulator. startPlatform
 * points the program's report host and the default TLS trust at the simulator once it listens;
 * button and closeButton find widgets by text or position; answerNextBox polls on a timer for a
 * modal box and clicks it; execApp runs the application's event loop with a queued first step and
 * a time limit. eventTypes and errorCodes read back the raw query strings the simulator recorded
 * for reports.
 */
#include "WizardDriver.h"

#include "common/ArchiveChecks.h"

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
    // Set only after start() succeeded, because hostAndPort() uses the port the server actually
    // listens on.
    Reports::setPlatformHost(sim.hostAndPort());
    sim.trustInDefaultConfiguration();
    return true;
}

QPushButton* button(QWidget* window, const QString& text)
{
    const auto buttons = window->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        // Text and visibility must both match, so a hidden button with the same label is skipped;
        // the first match in findChildren order wins.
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
    // The last push button of the "topBarWidget" child is taken as the close cross; null if there
    // is no such bar or it holds no buttons.
    return buttons.isEmpty() ? nullptr : buttons.last();
}

void click(QAbstractButton* b)
{
    // On null, QVERIFY records the failure and returns from click alone; the calling test keeps
    // running unless it checks QTest::currentTestFailed().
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
        // Any earlier poll tied to the same Answer is deleted first, so one timer at most writes
        // into it.
        delete answer->poll.data();
        answer->poll = timer;
    }
    // Shared so every copy of the lambda reads the same start time.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText, answer, clock] {
        // Only a poll without an Answer gives up, after 15000 ms; with one it runs until it clicks
        // or the Answer's destructor deletes it.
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
                // Stopped and scheduled for deletion before the click, so the poll cannot fire
                // again while the click's handlers run.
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
    // Run from a zero-delay single shot, so start executes inside exec() once the loop is turning.
    QObject::connect(&first, &QTimer::timeout, start);
    QTimer limit;
    limit.setSingleShot(true);
    // 99 tells a loop ended by the time limit apart from one the program ended.
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    first.start(0);
    limit.start(limitMs);
    // Both timers are locals of this frame and are destroyed on return, so neither can fire into a
    // later loop.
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
        // Each report is a raw query string; those without the key are skipped, and toInt gives 0
        // for a non-number, e.g. "type=3&errorcode=0" adds 3 for "type".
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

void checkBundle(const QString& dir, const QString& mchId)
{
    ArchiveChecks::checkBundle(dir, mchId);
}

} // namespace WizardDriver
