#pragma once

#include "ui/BaseWindow.h"

// The skin's modal message box: title strip, close cross, wrapped message, one or two buttons.
class OrvelMessageBox : public BaseWindow
{
    Q_OBJECT
public:
    OrvelMessageBox(const QString& title, const QString& message, const QString& okText, const QString& cancelText);
    OrvelMessageBox(const QString& title, const QString& message);

    // Centres the box over `over` (the primary screen when null), runs it, returns the answer.
    bool showModal(QWidget* over);
    bool isAccepted() const { return accepted; }

    // A box that cannot be dismissed ignores its close cross, Esc and the window manager's
    // close; only hide() ends it. The waiting box is one while its request is in flight.
    void setDismissable(bool dismissable);
    bool isDismissable() const { return dismissable; }

public slots:
    void reject() override;

protected slots:
    void cancelBtnClick(bool);
    void okBtnClick(bool);

protected:
    virtual void onAccept();

    bool accepted = false;

private:
    bool dismissable = true;
    // Size, title strip, close cross and message label; shared by both forms.
    void buildFrame(const QString& title, const QString& message, int messageHeight);

    QWidget* messageLabel = nullptr;
};
