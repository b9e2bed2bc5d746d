#pragma once

#include "ui/OrvelMessageBox.h"

// A message box whose OK button also opens a help page in the browser.
class OrvelHelpMessageBox : public OrvelMessageBox
{
    Q_OBJECT
public:
    OrvelHelpMessageBox(const QString& url, const QString& title, const QString& message, const QString& okText,
                        const QString& cancelText);

protected:
    void onAccept() override;

private:
    QString helpUrl;
};
