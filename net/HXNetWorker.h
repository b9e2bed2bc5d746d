#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>

class QNetworkAccessManager;
class QNetworkReply;
class QRequestBase;

// The program's single contact with the network: form POSTs whose reply a window waits
// for (5 s), and fire-and-forget GETs.
class HXNetWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 5000;

    static HXNetWorker* instance();
    ~HXNetWorker() override;

    void post(const QString& url, const QByteArray& body, QRequestBase* requester);
    void get(const QString& url);

    // Number of POSTs still waiting for their reply.
    int pendingCount() const { return pending.size(); }
    // Number of GETs (reports) still on their way.
    int reportsInFlight() const { return reports.size(); }

    // Runs the event loop until every report on its way has been answered, or msec have
    // passed. The worker does this when the application quits, so that a report sent just
    // before (the finish report of the result page) is not lost with the process.
    void flushReports(int msec);

    static constexpr int kQuitGraceMs = 2000;

signals:
    void reportSettled();

private slots:
    void replyPostFinished(QNetworkReply* reply);
    void replySSLErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void onTimeout(QRequestBase* base);
    void forgetDestroyedRequesters();

private:
    HXNetWorker();

    QNetworkAccessManager* manager;
    // A requester window destroyed while its POST is pending leaves the table (and the
    // guarded pointer reads null in any case), so its reply is dropped.
    QMap<QNetworkReply*, QPointer<QRequestBase>> pending;
    QSet<QNetworkReply*> reports;
};
