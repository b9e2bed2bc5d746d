#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QRequestBase;
class ReplyWaiter;

// The program's single contact with the network: form POSTs whose reply a requester waits
// for (5 s), and fire-and-forget GETs.
//
// A POST is sent once: the network layer never sends it again, even when the server closes
// the connection before answering. A requester has at most one POST in flight; its reply is
// handed over only while it still waits and still accepts it. At the time-out, or when the
// requester gives the wait up, the exchange is aborted and a late reply reaches nobody.
class HXNetWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 5000;
    // The time a POST's reply is waited for: kReplyTimeoutMs, unless a test has set another.
    static int replyTimeoutMs();
    // Tests only: a longer wait for tests that need a reply but are not about the time-out, so a
    // loaded machine (a TLS exchange under the sanitizers beside busy loops) does not fail them;
    // 0 restores kReplyTimeoutMs. Applies to the POSTs sent afterwards.
    static void setReplyTimeoutForTests(int ms);
    // The largest reply body taken (a certificate reply is a few KiB); a larger one is aborted
    // and ends as a failed exchange. Replies are asked for uncompressed; a compressed one is
    // refused the same way.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    static HXNetWorker* instance();
    ~HXNetWorker() override;

    void post(const QString& url, const QByteArray& body, ReplyWaiter* requester);
    // For windows: posts on behalf of the window's waiter.
    void post(const QString& url, const QByteArray& body, QRequestBase* requester);
    void get(const QString& url);

    // Ends the requester's wait at once without handing anything over: its exchange is
    // aborted and the requester's deliverDropped runs. Nothing happens when it does not wait.
    void abandon(ReplyWaiter* requester);

    // Number of POSTs still waiting for their reply.
    int pendingCount() const { return pending.size(); }
    // Number of GETs (reports) still on their way.
    int reportsInFlight() const { return reports.size(); }

    // Runs the event loop, without user input, until every report on its way has been
    // answered, or msec have passed. The worker does this when the application quits, so that
    // a report sent just before (the finish report of the result page) is not lost.
    void flushReports(int msec);

    static constexpr int kQuitGraceMs = 2000;
    // The time the application's quit waits for the last reports: kQuitGraceMs, unless a test
    // has set another (as setReplyTimeoutForTests; 0 restores kQuitGraceMs).
    static int quitGraceMs();
    static void setQuitGraceForTests(int ms);

    // Ends all network work of the process: every reply still open is aborted and deleted, then
    // the access manager, whose destruction stops and joins Qt's HTTP thread once that thread
    // has run what the replies left for it. Runs by itself when the application object goes
    // away (before Qt's own teardown, while its event dispatchers still exist); a program may
    // call it earlier. The next instance() starts afresh.
    static void shutdown();

signals:
    void reportSettled();
    // The application is quitting; the last reports are about to be waited for. Windows
    // hide themselves here, so that nothing is on screen while the process winds down.
    void quitting();

private slots:
    void replyPostFinished(QNetworkReply* reply);
    void replySSLErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void onTimeout(ReplyWaiter* base);
    void waiterExpired(ReplyWaiter* base);
    void forgetDestroyedRequesters();

private:
    HXNetWorker();

    // Every request of the worker is made here.
    static QNetworkRequest buildRequest(const QString& url);
    // Aborts the reply as soon as it shows itself larger than kMaxReplyBytes or compressed.
    static void boundReply(QNetworkReply* reply);
    // Takes the requester's entry out of the table and aborts its reply; false if it had none.
    bool dropExchange(ReplyWaiter* requester, const char* why);

    QNetworkAccessManager* manager;
    // A requester destroyed while its POST is pending leaves the table (and the guarded
    // pointer reads null in any case), so its reply is dropped.
    QMap<QNetworkReply*, QPointer<ReplyWaiter>> pending;
    QSet<QNetworkReply*> reports;
};
