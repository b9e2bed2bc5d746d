#pragma once

#include "ui/OrvelBaseWindow.h"

class QLineEdit;

// The first window: the certificate directory and the button that starts an application.
class OrvelMainWindow : public OrvelBaseWindow
{
    Q_OBJECT
public:
    explicit OrvelMainWindow(QWidget* parent = nullptr);

    QString curDir();
    bool checkDir();

private slots:
    void applyCertBtnClick(bool);
    void openFileClicked(bool);

private:
    QLineEdit* pathEdit = nullptr;
};
