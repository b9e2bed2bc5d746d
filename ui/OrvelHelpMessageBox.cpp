#include "ui/OrvelHelpMessageBox.h"

#include <QDesktopServices>
#include <QUrl>

OrvelHelpMessageBox::OrvelHelpMessageBox(const QString& url, const QString& title, const QString& message,
                                         const QString& okText, const QString& cancelText)
    : OrvelMessageBox(title, message, okText, cancelText)
    , helpUrl(url)
{
}

void OrvelHelpMessageBox::onAccept()
{
    accepted = true;
    // A browser that fails to open is not reported; the box closes all the same.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(helpUrl.toLatin1()), QUrl::TolerantMode));
    close();
}
