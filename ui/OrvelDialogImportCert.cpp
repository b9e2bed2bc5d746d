/*
 * Third wizard page: a read-only box holds the issued certificate, filled from the clipboard when
 * the page is shown (only if the text matches the certificate pattern) or by the paste button
 * (with whatever the clipboard holds). Keys typed into the box are refused, Next hands the box's
 * trimmed text and the busy flag to writeCertBundle, and closing asks for confirmation before
 * quitting.
 */
#include "ui/OrvelDialogImportCert.h"

#include "app/UiText.h"
#include "net/CertPattern.h"
#include "ui/CertBundleWindow.h"
#include "ui/OrvelMessageBox.h"
#include "ui/Styles.h"
#include "ui/WindowStack.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

OrvelDialogImportCert::OrvelDialogImportCert(QWidget* parent)
    : OrvelBaseWindow(parent, false)
{
    const int w = contentWidget->width();

    auto* instruction = new QLabel(uiText(26), contentWidget);
    setFontAndColor(instruction, 16, Qt::black);
    instruction->setWordWrap(true);
    instruction->setGeometry(40, 20, w - 80, 50);

    certEdit = new QPlainTextEdit(contentWidget);
    certEdit->setReadOnly(true);
    certEdit->setFont(makeFont(14, 50));
    certEdit->setGeometry(40, 81, w - 145, 150);
    certEdit->setObjectName(QStringLiteral("textEdit"));
    certEdit->setStyleSheet(QStringLiteral("#textEdit{border: 1px solid #e8e8e8; color: #666666;}"));
    certEdit->setContextMenuPolicy(Qt::NoContextMenu);
    certEdit->installEventFilter(this);
    certEdit->setTabChangesFocus(true);
    certEdit->setAccessibleName(uiText(37));
    connect(certEdit, SIGNAL(textChanged()), this, SLOT(certTextChanged()));

    QPushButton* paste = createButton(contentWidget, White);
    paste->setFont(makeFont(12, 50));
    paste->setText(uiText(6));
    paste->setGeometry(w - 96, 81, 55, 28);
    connect(paste, SIGNAL(clicked(bool)), this, SLOT(pasteCertBtnClick(bool)));

    auto* lower = new QLabel(uiText(41), contentWidget);
    setFontAndColor(lower, 16, Qt::black);
    lower->setGeometry(40, 245, w - 80, 25);

    addStepButtons(this, SLOT(nextStepBtnClick(bool)), SLOT(lastStepBtnClick(bool)));
    setCurrentStep(3);
}

// Text that does not match leaves the box as it was, so a certificate the previous page put on the
// clipboard shows up here.
void OrvelDialogImportCert::showEvent(QShowEvent* event)
{
    OrvelBaseWindow::showEvent(event);
    const QString text = QApplication::clipboard()->text().trimmed();
    if (matchesCertPattern(text)) {
        certEdit->setPlainText(text);
    }
}

bool OrvelDialogImportCert::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == certEdit && event->type() == QEvent::KeyPress) {
        // Esc, Tab and Enter go on (the close question, the next control, the page's button);
        // every other key is refused.
        return !passesOn(static_cast<QKeyEvent*>(event));
    }
    return OrvelBaseWindow::eventFilter(watched, event);
}

void OrvelDialogImportCert::certTextChanged() { }

// There is no pattern check here: any clipboard text, even empty, replaces the box's contents.
void OrvelDialogImportCert::pasteCertBtnClick(bool)
{
    certEdit->setPlainText(QApplication::clipboard()->text().trimmed());
}

void OrvelDialogImportCert::lastStepBtnClick(bool)
{
    WindowStack::instance()->back();
}

// Whatever the box holds is passed on unchecked; busy is handed to writeCertBundle along with it.
void OrvelDialogImportCert::nextStepBtnClick(bool)
{
    writeCertBundle(this, certEdit->toPlainText().trimmed(), busy);
}

void OrvelDialogImportCert::onCloseRequested()
{
    OrvelMessageBox box(uiText(10), uiText(43), uiText(8), uiText(7));
    if (box.showModal(this)) {
        QCoreApplication::quit();
    }
}
