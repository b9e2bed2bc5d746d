#include "ui/OrvelMainWindow.h"

#include "app/FunctionTracer.h"
#include "app/Platform.h"
#include "app/UiText.h"
#include "cert/CertManager.h"
#include "flow/InputChecks.h"
#include "net/Reports.h"
#include "ui/AfterFirstFrame.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/Styles.h"
#include "ui/WindowStack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QColor kGrey(QStringLiteral("#666666"));
}

OrvelMainWindow::OrvelMainWindow(QWidget* parent)
    : OrvelBaseWindow(parent, true)
{
    FunctionTracer tracer("OrvelMainWindow::OrvelMainWindow");
    const int w = contentWidget->width();

    auto* label = new QLabel(uiText(33), contentWidget);
    setFontAndColor(label, 14, kGrey);
    label->setGeometry(40, 50, 105, 30);

    pathEdit = new QLineEdit(contentWidget);
    setFontAndColor(pathEdit, 14, kGrey);
    pathEdit->setGeometry(label->x() + label->width() + 5, 50, w - 220, 30);
    pathEdit->setText(curDir());
    pathEdit->setAccessibleName(label->text());

    auto* chooser = new QPushButton(QStringLiteral("..."), contentWidget);
    setFontAndColor(chooser, 14, kGrey);
    chooser->setGeometry(pathEdit->x() + pathEdit->width() + 5, 50, 30, 30);
    chooser->setAccessibleName(uiText(12));
    // Enter on the focused chooser opens it; Enter in the path field requests (the default button).
    connect(chooser, SIGNAL(clicked(bool)), this, SLOT(openFileClicked(bool)));

    QPushButton* apply = createButton(contentWidget, Green);
    apply->setText(uiText(14));
    apply->setGeometry((w - 1 - 179) / 2, 110, 180, 40);
    apply->setDefault(true);
    connect(apply, SIGNAL(clicked(bool)), this, SLOT(applyCertBtnClick(bool)));

    setCurrentStep(0);
    WindowStack::instance()->init(this);
    // The start-up report brings up Qt's network and TLS, which the window does not need on
    // screen: it goes out once the window's first frame is up, still before anything else is sent.
    AfterFirstFrame::run(this, [] { Reports::reportEvent(1); });
}

QString OrvelMainWindow::curDir()
{
    FunctionTracer tracer("OrvelMainWindow::curDir");
    QString d = CertManager::instance()->certDir;
    if (!d.isEmpty()) {
        return d;
    }
    return Platform::proposedCertDirectory();
}

bool OrvelMainWindow::checkDir()
{
    const QString t = pathEdit->text();
    const QFileInfo info(t);
    // Only a directory will do; it is kept as an absolute path, so a later change of the working
    // directory cannot move it.
    if (const int code = InputChecks::certDirProblem(t)) {
        showError(code);
        return false;
    }
    CertManager::instance()->certDir = info.absoluteFilePath();
    return true;
}

void OrvelMainWindow::openFileClicked(bool)
{
    FunctionTracer tracer("OrvelMainWindow::openFileClicked");
    const QString start = curDir();
    const QString dir = QFileDialog::getExistingDirectory(this, uiText(12), start, QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty()) {
        CertManager::instance()->certDir = dir;
        pathEdit->setText(CertManager::instance()->certDir);
    }
}

void OrvelMainWindow::applyCertBtnClick(bool)
{
    FunctionTracer tracer("OrvelMainWindow::applyCertBtnClick");
    if (!checkDir()) {
        return;
    }
    reportEvent(2);
    WindowStack::instance()->push(new OrvelDialogApplyCertInfo(nullptr));
}
