#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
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
};
