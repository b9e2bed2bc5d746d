#include "ui/OrvelDialogImportCertResult.h"

#include "app/PlatformDesktop.h"
#include "app/UiText.h"
#include "ui/OrvelMessageBox.h"
#include "ui/Styles.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

OrvelDialogImportCertResult::OrvelDialogImportCertResult(QWidget* parent)
    : OrvelBaseWindow(parent, false)
{
    const int w = contentWidget->width();

    QLabel* image = createImageLabel(contentWidget, QStringLiteral(":/icon/orvel_icon_apply_cert_suc.png"), 120, 120);
    image->setGeometry((w - 1 - 119) / 2, 82, 120, 120);

    auto* title = new QLabel(contentWidget);
    setFontAndColor(title, 18, QColor(QStringLiteral("#333333")));
    title->setText(uiText(29));
    title->setGeometry(0, image->geometry().bottom() + 20, w, 20);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    auto* hint = new QLabel(contentWidget);
    setFontAndColor(hint, 14, QColor(QStringLiteral("#666666")));
    hint->setText(uiText(31));
    hint->adjustSize();

    QPushButton* link = createButton(contentWidget, Link);
    link->setFont(makeFont(14, 50));
    link->setText(uiText(32));
    // Reached with Tab like every control; its focus mark is the underline of its style.
    link->setFlat(true);
    connect(link, SIGNAL(clicked(bool)), this, SLOT(finishBtnClick(bool)));

    const int x0 = (w - hint->width() - link->width()) / 2;
    const int y = title->geometry().bottom() + 10;
    hint->setGeometry(x0, y, hint->width(), 25);
    link->setGeometry(hint->geometry().right(), y, link->width(), 25);

    setCurrentStep(4);
}

void OrvelDialogImportCertResult::setCertPath(QString path)
{
    certPath = path;
}

void OrvelDialogImportCertResult::finishBtnClick(bool)
{
    if (!certPath.isEmpty() && !Platform::openFolder(certPath)) {
        // No file explorer: the user must still learn where the archive is. A break is allowed
        // after every separator, so a long path wraps instead of being cut off.
        QString path = QDir::toNativeSeparators(certPath);
        path.replace(QDir::separator(), QString(QDir::separator()) + QChar(0x200B));
        OrvelMessageBox box(uiText(10), path, uiText(8), QString());
        box.showModal(this);
    }
    reportEvent(6);
    QCoreApplication::quit();
}
