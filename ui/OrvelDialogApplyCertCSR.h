#pragma once

#include "ui/OrvelBaseWindow.h"

#include <string>

class QPlainTextEdit;

// Wizard step 2: shows the request string for the merchant web site; Next takes the issued
// certificate from the clipboard or, while the online download is on, from the platform.
class OrvelDialogApplyCertCSR : public OrvelBaseWindow
{
    Q_OBJECT
public:
    explicit OrvelDialogApplyCertCSR(QWidget* parent = nullptr);

    void setRequestString(const std::string& request);
    bool clipboardHoldsCert() const;

public slots:
    void handleReply(QByteArray body) override;
    void handleTimeout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onCloseRequested() override;

private slots:
    void copyCSRBtnClick(bool);
    void lastStepBtnClick(bool);
    void nextStepBtnClick(bool);

private:
    void showImportPage();

    QPlainTextEdit* requestEdit = nullptr;
    std::string requestString;
};
