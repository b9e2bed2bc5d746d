/*
 * First wizard page: merchant ID and name, typed or filled from a "mch_id=…&mch_name=…" line taken
 * from the clipboard whenever the page is shown or activated, from the paste button, or typed or
 * pasted into either field. Next checks both fields strictly, then either reuses a request already
 * held for this merchant or makes one on a worker thread behind the waiting box. With online
 * download on, the request is posted and a matching certificate reply goes straight to
 * writeCertBundle; a bad reply or a time-out falls back to the page that shows the request string.
 */
#include "ui/OrvelDialogApplyCertInfo.h"

#include "app/FunctionTracer.h"
#include "app/UiText.h"
#include "cert/CertManager.h"
#include "cert/ErrorUtil.h"
#include "flow/CertFlow.h"
#include "flow/InputChecks.h"
#include "net/CertPattern.h"
#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "store/RecordStore.h"
#include "ui/CertBundleWindow.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelHelpMessageBox.h"
#include "ui/Styles.h"
#include "ui/WindowStack.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

#include <memory>

namespace {

const QColor kGrey(QStringLiteral("#666666"));
const QColor kHintGrey(QStringLiteral("#b2b2b2"));
// The merchant info line looks like "mch_id=123&mch_name=Shop", which fills the ID field with
// "123" and the name field with "Shop".
const QString kInfoPrefix = QStringLiteral("mch_id=");
const QString kNameSeparator = QStringLiteral("&mch_name=");

QLabel* addLabel(QWidget* parent, const QString& text, int pixelSize, const QColor& color, const QRect& geometry)
{
    auto* label = new QLabel(text, parent);
    setFontAndColor(label, pixelSize, color);
    label->setGeometry(geometry);
    return label;
}

QLineEdit* addLineEdit(QWidget* parent, const QRect& geometry)
{
    auto* edit = new QLineEdit(parent);
    edit->setFont(makeFont(14, 50)); // the colour comes from the style sheet
    edit->setGeometry(geometry);
    edit->setObjectName(QStringLiteral("lineEdit"));
    edit->setStyleSheet(
        QStringLiteral("#lineEdit{border: 1px solid #e8e8e8; color: #666666; padding-left: 10; padding-right: 10;}"));
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

// Trimmed so that a trailing newline on a copied info line does not break the parse.
QString clipboardText()
{
    return QApplication::clipboard()->text().trimmed();
}

} // namespace

OrvelDialogApplyCertInfo::OrvelDialogApplyCertInfo(QWidget* parent)
    : OrvelBaseWindow(parent, false)
{
    FunctionTracer tracer("OrvelDialogApplyCertInfo::OrvelDialogApplyCertInfo");
    const int w = contentWidget->width();

    QLabel* instruction = addLabel(contentWidget, uiText(15), 16, Qt::black, QRect(40, 20, w - 195, 50));
    instruction->setWordWrap(true);

    QPushButton* paste = createButton(contentWidget, White);
    paste->setFont(makeFont(12, 50));
    paste->setText(uiText(6));
    paste->setGeometry(w - 156, 35, 55, 28);
    connect(paste, SIGNAL(clicked(bool)), this, SLOT(pasteInfoBtnClick(bool)));

    addLabel(contentWidget, uiText(16), 14, kGrey, QRect(40, 84, 120, 30));
    merchantIdEdit = addLineEdit(contentWidget, QRect(159, 84, w - 265, 30));
    idErrorLabel = addLabel(contentWidget, QString(), 12, Qt::red, QRect(w - 102, 84, 110, 30));
    addLabel(contentWidget, uiText(17), 12, kHintGrey, QRect(159, 125, w - 159, 14));

    addLabel(contentWidget, uiText(20), 14, kGrey, QRect(40, 158, 120, 30));
    merchantNameEdit = addLineEdit(contentWidget, QRect(159, 158, w - 265, 30));
    nameErrorLabel = addLabel(contentWidget, QString(), 12, Qt::red, QRect(w - 102, 158, 110, 30));
    nameHintLabel = addLabel(contentWidget, uiText(21), 12, kHintGrey, QRect(159, 199, w - 159, 14));

    connect(merchantIdEdit, SIGNAL(textChanged(QString)), this, SLOT(spNoTextChanged(QString)));
    connect(merchantNameEdit, SIGNAL(textChanged(QString)), this, SLOT(spNameTextChanged(QString)));

    addStepButtons(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    setCurrentStep(1);
    // Keyboard: typing starts in the merchant ID field and Enter means Next.
    merchantIdEdit->setAccessibleName(uiText(16));
    merchantNameEdit->setAccessibleName(uiText(20));
    nextBtn->setDefault(true);
    merchantIdEdit->setFocus();
    // Filters the page's own events so that window activation can refill the fields.
    installEventFilter(this);
}

// Runs on every show, so an info line copied while the page was hidden is used when it comes back.
void OrvelDialogApplyCertInfo::showEvent(QShowEvent* event)
{
    OrvelBaseWindow::showEvent(event);
    fillFromMerchantInfo(clipboardText());
}

// Activation, for example after the user copies an info line in another program and switches back,
// refills the fields; the event is consumed here.
bool OrvelDialogApplyCertInfo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::WindowActivate) {
        fillFromMerchantInfo(clipboardText());
        return true;
    }
    return false;
}

// A nonzero result is the text id of the message shown beside the field; strict is used at Next
// and after a fill, the looser form while typing.
bool OrvelDialogApplyCertInfo::checkMerchantId(bool strict)
{
    if (const int problem = InputChecks::merchantIdProblem(merchantIdEdit->text().trimmed(), strict)) {
        idErrorLabel->setText(uiText(problem));
        return false;
    }
    idErrorLabel->clear();
    return true;
}

// Codes 22 and 23 go to the label beside the field, 24 turns the hint line red, and any other
// value counts as valid and restores the grey hint after an earlier 24.
bool OrvelDialogApplyCertInfo::checkMerchantName()
{
    const int problem = InputChecks::merchantNameProblem(merchantNameEdit->text().trimmed());
    if (problem == 22 || problem == 23) {
        nameErrorLabel->setText(uiText(problem));
        return false;
    }
    if (problem == 24) {
        setFontAndColor(nameHintLabel, 12, Qt::red);
        nameHintLabel->setText(uiText(24));
        return false;
    }
    setFontAndColor(nameHintLabel, 12, QColor(178, 178, 178));
    nameHintLabel->setText(uiText(21));
    nameErrorLabel->clear();
    return true;
}

// Needs the prefix, exactly one separator and a non-empty ID and name; "mch_id=&mch_name=X" (empty
// ID) and a line with two name parts both return false and leave the fields untouched.
bool OrvelDialogApplyCertInfo::fillFromMerchantInfo(const QString& text)
{
    if (text.isEmpty() || !text.startsWith(kInfoPrefix)) {
        return false;
    }
    const QStringList parts = text.split(kNameSeparator);
    if (parts.size() != 2) {
        return false;
    }
    const QString id = parts.at(0).mid(kInfoPrefix.length());
    const QString name = parts.at(1);
    if (id.isEmpty() || name.isEmpty()) {
        return false;
    }
    merchantIdEdit->setText(id);
    merchantNameEdit->setText(name);
    checkMerchantId(true);
    checkMerchantName();
    return true;
}

// Pasting "mch_id=1&mch_name=X" into the ID field lands here. The fill sets the ID field to "1",
// which re-enters this slot; that inner call fails the prefix test and runs only the loose check.
// The name field is then set, and the strict checks follow.
void OrvelDialogApplyCertInfo::spNoTextChanged(QString)
{
    if (!fillFromMerchantInfo(merchantIdEdit->text().trimmed())) {
        checkMerchantId(false);
    }
}

void OrvelDialogApplyCertInfo::spNameTextChanged(QString)
{
    if (!fillFromMerchantInfo(merchantNameEdit->text().trimmed())) {
        checkMerchantName();
    }
}

void OrvelDialogApplyCertInfo::lastStepBtnClick(bool)
{
    WindowStack::instance()->back();
}

void OrvelDialogApplyCertInfo::pasteInfoBtnClick(bool)
{
    fillFromMerchantInfo(clipboardText());
}

// Blocks until the request work returns, so the thread is never deleted while it runs.
OrvelDialogApplyCertInfo::~OrvelDialogApplyCertInfo()
{
    if (keyThread) {
        keyThread->wait();
        delete keyThread;
    }
}

void OrvelDialogApplyCertInfo::nextStepBtnClick(bool)
{
    FunctionTracer tracer("OrvelDialogApplyCertInfo::nextStepBtnClick");
    if (busy) {
        return;
    }
    // Short-circuit: when the ID fails, the name is not checked and its labels keep their earlier
    // state.
    if (!checkMerchantId(true) || !checkMerchantName()) {
        return;
    }
    const std::string id = merchantIdEdit->text().trimmed().toStdString();
    const std::string name = merchantNameEdit->text().trimmed().toStdString();
    busy = true;

    // A request already held for this exact ID and name is reused, so no new key pair is made.
    if (!CertFlow::holdsRequestFor(id, name)) {
        startKeyWork(id, name);
        // Up from the first moment: the key work, then the download run inside it.
        showWaiting();
    } else {
        reportEvent(3);
        if (CertManager::instance()->autoDownload) {
            startDownload();
            showWaiting();
        } else {
            showRequestStringPage();
        }
    }
    busy = false;
}

// The shared int outlives this call: the thread writes it, and the finished handler, which runs in
// this object's thread because this is its context, reads it. keyThread is cleared there so the
// destructor never waits on a deleted thread.
void OrvelDialogApplyCertInfo::startKeyWork(const std::string& id, const std::string& name)
{
    // The one rule of the certificate manager's thread: while the request is made here, nothing
    // on the GUI thread touches the manager (the log takes lines from both threads). The
    // waiting box is modal and cannot be closed, and Next is ignored while busy, so nothing can
    // until keyWorkFinished.
    auto code = std::make_shared<int>(0);
    keyThread = QThread::create([code, id, name] { *code = CertFlow::prepareRequest(id, name); });
    connect(keyThread, &QThread::finished, this, [this, code] {
        keyThread->wait();
        delete keyThread;
        keyThread = nullptr;
        keyWorkFinished(*code);
    });
    keyThread->start();
}

void OrvelDialogApplyCertInfo::keyWorkFinished(int code)
{
    // On failure no request is held any more (not even the merchant's before), so the next try
    // makes one for this merchant instead of sending that one.
    if (code != 0) {
        hideWaiting();
        showHelpError(3, code);
        return;
    }
    reportEvent(3);
    if (CertManager::instance()->autoDownload) {
        startDownload(); // the waiting box stays up for the download
    } else {
        hideWaiting();
        showRequestStringPage();
    }
}

// Signs the manager's current request string; the reply or time-out comes back to this page
// because it is passed as receiver.
void OrvelDialogApplyCertInfo::startDownload()
{
    CertManager* manager = CertManager::instance();
    const QByteArray body = DownloadExchange::buildBody(manager->mchId, manager->csr, manager->sign(manager->csr));
    qDebug().noquote() << body;
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, this);
}

// A nonzero save code stops the step: the help box names the error and the record directory, and
// the user stays on this page.
void OrvelDialogApplyCertInfo::showRequestStringPage()
{
    // Without the record, a certificate issued for this request could never be imported.
    if (const int saveCode = CertManager::instance()->recordSaveCode) {
        OrvelHelpMessageBox box(Reports::helpPageUrl(3, saveCode), uiText(10),
                                ErrorUtil::errorMessage(saveCode) + QStringLiteral(" (")
                                    + QDir::toNativeSeparators(RecordStore::recordDirectory()) + QLatin1Char(')'),
                                uiText(34), QString());
        box.showModal(this);
        return;
    }
    auto* page = new OrvelDialogApplyCertCSR(nullptr);
    page->setRequestString(CertManager::instance()->csr);
    WindowStack::instance()->push(page);
}

// A matching certificate is written at once, skipping the request-string and import pages; any
// other reply falls back to the manual path instead of an error.
void OrvelDialogApplyCertInfo::handleReply(QByteArray body)
{
    hideWaiting();
    const QString cert = DownloadExchange::certificateFromReply(body).trimmed();
    if (matchesCertPattern(cert)) {
        writeCertBundle(this, cert, bundleBusy);
    } else {
        showRequestStringPage();
    }
}

// With autoDownload off, the request-string page will not try the download again either.
void OrvelDialogApplyCertInfo::handleTimeout()
{
    hideWaiting();
    CertManager::instance()->autoDownload = false;
    showRequestStringPage();
}
