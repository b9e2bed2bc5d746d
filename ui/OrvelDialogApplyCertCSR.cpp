/*
 * Second wizard page: a read-only box shows the request string, a copy button puts it on the
 * clipboard and unlocks Next, and Next either opens the import page or fetches the certificate
 * online. The download is posted with this page as receiver, so its result comes back in
 * handleReply or handleTimeout, and each of them hides the waiting box first. A downloaded
 * certificate is handed over on the clipboard, where the import page's showEvent picks it up.
 */
#include "ui/OrvelDialogApplyCertCSR.h"

#include "app/FunctionTracer.h"
#include "app/UiText.h"
#include "cert/CertManager.h"
#include "net/CertPattern.h"
#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "ui/OrvelDialogImportCert.h"
#include "ui/OrvelMessageBox.h"
#include "ui/OrvelToast.h"
#include "ui/Styles.h"
#include "ui/WindowStack.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// Grey is the look of the disabled Next; green, set once the string is copied, also adds a focus
// border for keyboard use.
const QString kNextGrey = QStringLiteral("#commBtn{background-color: #7f7f7f ;border-radius: 4px; color: "
                                         "white;}#commBtn:pressed{background-color: #1281CF ;}");
const QString kNextGreen = QStringLiteral("#commBtn{background-color: #44b549 ;border-radius: 4px; color: "
                                          "white;}#commBtn:pressed{background-color: #1281CF ;}"
                                          "#commBtn:focus{border: 2px solid #1281CF;}");
} // namespace

OrvelDialogApplyCertCSR::OrvelDialogApplyCertCSR(QWidget* parent)
    : OrvelBaseWindow(parent, false)
{
    FunctionTracer tracer("OrvelDialogApplyCertCSR::OrvelDialogApplyCertCSR");
    const int w = contentWidget->width();

    auto* instruction = new QLabel(uiText(25), contentWidget);
    setFontAndColor(instruction, 16, Qt::black);
    instruction->setWordWrap(true);
    instruction->setGeometry(40, 20, w - 80, 50);

    requestEdit = new QPlainTextEdit(contentWidget);
    requestEdit->setReadOnly(true);
    requestEdit->setFont(makeFont(14, 50));
    requestEdit->setGeometry(40, 81, w - 145, 150);
    requestEdit->setObjectName(QStringLiteral("textEdit"));
    requestEdit->setStyleSheet(QStringLiteral("#textEdit{border: 1px solid #e8e8e8; color: #666666;}"));
    requestEdit->setContextMenuPolicy(Qt::NoContextMenu);
    requestEdit->installEventFilter(this);
    requestEdit->setTabChangesFocus(true);
    requestEdit->setAccessibleName(uiText(36));

    QPushButton* copy = createButton(contentWidget, Green);
    copy->setFont(makeFont(12, 50));
    copy->setText(uiText(4));
    copy->setGeometry(w - 96, 81, 55, 28);
    connect(copy, SIGNAL(clicked(bool)), this, SLOT(copyCSRBtnClick(bool)));

    auto* lower = new QLabel(uiText(40), contentWidget);
    setFontAndColor(lower, 16, Qt::black);
    lower->setGeometry(40, 245, w - 80, 25);

    addStepButtons(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    // Stays disabled until copyCSRBtnClick runs, so the user cannot move on without copying the
    // request string once.
    nextButton()->setEnabled(false);
    nextButton()->setStyleSheet(kNextGrey);
    setCurrentStep(2);
}

// The stored copy feeds both the copy button and the download body; until this is called the copy
// button does nothing and Next stays disabled.
void OrvelDialogApplyCertCSR::setRequestString(const std::string& request)
{
    requestString = request;
    requestEdit->setPlainText(QString::fromStdString(request));
}

bool OrvelDialogApplyCertCSR::clipboardHoldsCert() const
{
    return matchesCertPattern(QApplication::clipboard()->text().trimmed());
}

bool OrvelDialogApplyCertCSR::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == requestEdit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (passesOn(key)) {
            return false; // Esc: the close question; Tab: the next control; Enter: the page's button
        }
        // The Copy shortcut gets an error box and is then swallowed like every other key, so
        // copying goes only through the button, which is also what enables Next.
        if (key->matches(QKeySequence::Copy)) {
            showError(10010);
        }
        return true; // the box takes no keys: paste, typing and copy by keyboard are all refused
    }
    return OrvelBaseWindow::eventFilter(watched, event);
}

void OrvelDialogApplyCertCSR::copyCSRBtnClick(bool)
{
    if (requestString.empty()) {
        return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(requestString));
    OrvelToast toast(this, uiText(5));
    toast.showToast();
    nextButton()->setEnabled(true);
    nextButton()->setStyleSheet(kNextGreen);
}

void OrvelDialogApplyCertCSR::lastStepBtnClick(bool)
{
    WindowStack::instance()->back();
}

void OrvelDialogApplyCertCSR::showImportPage()
{
    reportEvent(4);
    WindowStack::instance()->push(new OrvelDialogImportCert(nullptr));
}

void OrvelDialogApplyCertCSR::nextStepBtnClick(bool)
{
    // A second click while a download is outstanding sends nothing.
    if (isWaitingForReply()) {
        return; // one download at a time
    }
    // A certificate already on the clipboard wins: no download is posted and the import page opens
    // at once.
    if (clipboardHoldsCert()) {
        showImportPage();
        return;
    }
    CertManager* manager = CertManager::instance();
    // handleTimeout clears autoDownload, so after one time-out every later Next shows the help
    // error instead of posting again.
    if (manager->autoDownload) {
        const QByteArray body
            = DownloadExchange::buildBody(manager->mchId, requestString, manager->sign(requestString));
        qDebug().noquote() << body;
        HXNetWorker::instance()->post(Reports::downloadUrl(), body, this);
        showWaiting();
    } else {
        showHelpError(4, 20063);
    }
}

void OrvelDialogApplyCertCSR::handleReply(QByteArray body)
{
    hideWaiting();
    // Only a trimmed reply that matches the pattern is put on the clipboard for the import page;
    // any other reply gives the same help error as having no online download.
    const QString cert = DownloadExchange::certificateFromReply(body).trimmed();
    if (matchesCertPattern(cert)) {
        QApplication::clipboard()->setText(cert);
        showImportPage();
    } else {
        showHelpError(4, 20063);
    }
}

void OrvelDialogApplyCertCSR::handleTimeout()
{
    hideWaiting();
    // The flag lives in the shared manager, so the information page also stops trying the
    // download.
    CertManager::instance()->autoDownload = false;
    showHelpError(4, 20063);
}

void OrvelDialogApplyCertCSR::onCloseRequested()
{
    // The application quits only when showModal returns true; otherwise the page stays as it was.
    OrvelMessageBox box(uiText(10), uiText(42), uiText(8), uiText(7));
    if (box.showModal(this)) {
        QCoreApplication::quit();
    }
}
