#pragma once

#include "ui/OrvelBaseWindow.h"

#include <string>

class QLabel;
class QLineEdit;
class QThread;

// Wizard step 1: merchant ID and name (typed, or filled from a merchant info line on the
// clipboard); Next makes the key pair and request string and tries the online download.
class OrvelDialogApplyCertInfo : public OrvelBaseWindow
{
    Q_OBJECT
public:
    explicit OrvelDialogApplyCertInfo(QWidget* parent = nullptr);
    ~OrvelDialogApplyCertInfo() override;

public slots:
    void handleReply(QByteArray body) override;
    void handleTimeout() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void spNoTextChanged(QString);
    void spNameTextChanged(QString);
    void lastStepBtnClick(bool);
    void nextStepBtnClick(bool);
    void pasteInfoBtnClick(bool);

private:
    bool checkMerchantId(bool strict);
    bool checkMerchantName();
    bool fillFromMerchantInfo(const QString& text);
    void showRequestStringPage();
    void startKeyWork(const std::string& id, const std::string& name);
    void keyWorkFinished(int code);
    void startDownload();

    QLineEdit* merchantIdEdit = nullptr;
    QLineEdit* merchantNameEdit = nullptr;
    QLabel* idErrorLabel = nullptr;
    QLabel* nameErrorLabel = nullptr;
    QLabel* nameHintLabel = nullptr;
    bool busy = false;
    bool bundleBusy = false;
    // Makes the key pair and request (CertManager::getCSR) off the GUI thread, while the
    // waiting box is up.
    QThread* keyThread = nullptr;
};
