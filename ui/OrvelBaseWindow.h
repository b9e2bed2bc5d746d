#pragma once

#include "ui/BaseWindow.h"

#include <QList>

class QKeyEvent;
class QLabel;
class QPushButton;
class OrvelMessageBox;

// The skinned window of every page: green top bar (or the large header), content panel,
// four-step guide, Next/Back pair, waiting box, close confirmation and error boxes.
class OrvelBaseWindow : public BaseWindow
{
    Q_OBJECT
public:
    OrvelBaseWindow(QWidget* parent, bool largeHeader);
    ~OrvelBaseWindow() override;

    void setCurrentStep(int step);
    void addStepButtons(QObject* receiver, const char* nextSlot, const char* backSlot);
    QPushButton* nextButton() const { return nextBtn; }

    void showWaiting();
    void hideWaiting();

    void reportEvent(int type);
    void reportError(int code);
    void showHelpError(int step, int code);
    void showError(int code);

    QWidget* content() const { return contentWidget; }

public slots:
    // Esc, and the window manager's close (through QDialog::closeEvent): the same question
    // as the close button. The window never just disappears.
    void reject() override;

protected:
    virtual void onCloseRequested();
    // A reply or time-out reaches a page only while it is the current window of the stack.
    bool acceptsDelivery() const override;
    // A dropped exchange still ends the waiting box.
    void replyDropped() override;
    // A page hidden while it waits (left by Back) gives its request up.
    void hideEvent(QHideEvent* event) override;
    int guideConnectorLength() const;
    // Keys that a read-only text box of a page leaves to the page: Esc, Tab, Shift+Tab, Enter.
    static bool passesOn(const QKeyEvent* key);

    QWidget* topBarWidget = nullptr;
    QWidget* contentWidget = nullptr;
    QWidget* guideWidget = nullptr;
    QWidget* guideSeparator = nullptr;
    QPushButton* nextBtn = nullptr;
    bool largeHeader;
    QList<QLabel*> guideIcons;
    QList<QLabel*> guideLabels;
    QList<QWidget*> guideLines;
    OrvelMessageBox* waitingBox = nullptr;

private slots:
    void minSizeBtnClick(bool);
    void closeBtnClick(bool);

private:
    void buildTopBar();
    void buildGuide();
    int addGuideStep(int x, int connectorLength, int textId, bool withConnector);
};
