#pragma once

#include "ui/OrvelBaseWindow.h"

// The last page: the certificate request succeeded; "View folder." opens the certificate
// directory and ends the program.
class OrvelDialogImportCertResult : public OrvelBaseWindow
{
    Q_OBJECT
public:
    explicit OrvelDialogImportCertResult(QWidget* parent = nullptr);

    void setCertPath(QString path);

private slots:
    void finishBtnClick(bool);

private:
    QString certPath;
};
