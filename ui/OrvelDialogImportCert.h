#pragma once

#include "ui/OrvelBaseWindow.h"

class QPlainTextEdit;

// Wizard step 3: the issued certificate, taken from the clipboard; Next writes the bundle.
class OrvelDialogImportCert : public OrvelBaseWindow
{
    Q_OBJECT
public:
    explicit OrvelDialogImportCert(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onCloseRequested() override;

private slots:
    void certTextChanged();
    void pasteCertBtnClick(bool);
    void lastStepBtnClick(bool);
    void nextStepBtnClick(bool);

private:
    QPlainTextEdit* certEdit = nullptr;
    bool busy = false;
};
