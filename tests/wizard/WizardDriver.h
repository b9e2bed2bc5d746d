#pragma once

// Drives the real wizard windows the way a user does, for the end-to-end tests.

#include "common/ArchiveChecks.h"
#include "ui/OrvelBaseWindow.h"
#include "ui/WindowStack.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>

class PlatformSimulator;

namespace WizardDriver {

// Starts the simulator on a free port and points the program's platform host and TLS trust at it.
bool startPlatform(PlatformSimulator& sim);

template <class Page> Page* currentPage()
{
    return qobject_cast<Page*>(WindowStack::instance()->current());
}

// The visible push button of window with exactly this text, or null.
QPushButton* button(QWidget* window, const QString& text);
// The close cross of a skin window's top bar.
QPushButton* closeButton(QWidget* window);
void click(QAbstractButton* button);
void setClipboard(const QString& text);
QString clipboard();

// What a modal box showed when it was answered. Its poll ends with it, so a step that fails
// before the box shows leaves nothing behind that could write here later.
struct Answer
{
    bool answered = false;
    QStringList texts; // every label of the box
    QPointer<QTimer> poll;
    ~Answer() { delete poll.data(); }
};

// Answers the next modal box that offers a button labelled buttonText by clicking it. Without
// an Answer the poll gives up after 15 s.
void answerNextBox(const QString& buttonText, Answer* answer = nullptr);

// Runs the application's event loop with start() queued as its first step; a loop not ended
// within limitMs is ended with 99. Nothing of it is left pending afterwards.
int execApp(const std::function<void()>& start, int limitMs = 10000);

// Event types and error codes of the reports the simulator has seen, in arrival order. Reports
// travel on connections of their own: compare them as sets (sorted) unless one had to arrive
// before the next was sent.
QList<int> eventTypes(const PlatformSimulator& sim);
QList<int> errorCodes(const PlatformSimulator& sim);
QList<int> sorted(QList<int> values);

// Checks the bundle in dir: the only file is <mchId>_<yyyyMMdd>_cert.zip with the four entries;
// the PKCS#12 opens with the merchant ID; key and certificate match across the files.
void checkBundle(const QString& dir, const QString& mchId);

using ArchiveChecks::foreignRequest;

} // namespace WizardDriver

// Catches the URLs the program hands to the desktop (folders, help pages).
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};
