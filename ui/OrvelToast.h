#pragma once

#include "ui/BaseWindow.h"

// A short notice with a success icon, shown inside its parent window; closes after 1000 ms.
class OrvelToast : public BaseWindow
{
    Q_OBJECT
public:
    OrvelToast(QWidget* parent, const QString& text);

    void showToast();

private slots:
    void hideToast();
};
