/*
 * Builds the shared wizard window on top of BaseWindow: a top bar, a content panel below it, a
 * four-step guide made on first use, and Next/Back buttons on request. setCurrentStep moves the
 * content panel and recolours the guide's icons and connector lines, while step 0 hides the guide.
 * The window owns a waiting box that the user cannot dismiss. It sends reports only after
 * AfterFirstFrame's queued start-up work has run, and shows error and quit-confirmation boxes
 * modally.
 */
#include "ui/OrvelBaseWindow.h"

#include "app/UiText.h"
#include "cert/ErrorUtil.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "ui/AfterFirstFrame.h"
#include "ui/OrvelHelpMessageBox.h"
#include "ui/OrvelMessageBox.h"
#include "ui/Styles.h"
#include "ui/WindowStack.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {
const char* const kGuideTodo = ":/icon/orvel_icon_guide_todo.png";
const char* const kGuideCurrent = ":/icon/orvel_icon_guide_current.png";
const char* const kGuideDone = ":/icon/orvel_icon_guide_suc.png";
const char* const kLineDone = "background-color:#44b549;";
const char* const kLineTodo = "background-color:lightgray;";
// Shared by guideConnectorLength and addGuideStep, so the measured text widths match the labels
// drawn.
const int kGuideTextSize = 13;
} // namespace

OrvelBaseWindow::OrvelBaseWindow(QWidget* parent, bool largeHeader)
    : BaseWindow(parent)
    , largeHeader(largeHeader)
{
    setFixedSize(690, 460);
    buildTopBar();

    // The content panel overlaps the bar's last pixel row.
    contentWidget = new QWidget(mainWidget);
    // bottom() is inclusive: with a 50-pixel bar the panel starts at y 49, on the bar's last row.
    contentWidget->setGeometry(0, topBarWidget->geometry().bottom(), mainWidget->width(),
                               mainWidget->height() - topBarWidget->height());

    // A separate top-level box, owned by this window (deleted with it).
    waitingBox = new OrvelMessageBox(uiText(10), uiText(39));
    // It ends with the reply or the time-out, never by the user: a box closed early would let
    // a second Next send a second download.
    waitingBox->setDismissable(false);
}

OrvelBaseWindow::~OrvelBaseWindow()
{
    delete waitingBox;
}

void OrvelBaseWindow::buildTopBar()
{
    topBarWidget = new QWidget(mainWidget);
    topBarWidget->setObjectName(QStringLiteral("topBarWidget"));
    // 252 pixels for the large header with its background image, 50 for the plain green bar.
    topBarWidget->setGeometry(0, 0, mainWidget->width(), largeHeader ? 252 : 50);
    const int barWidth = topBarWidget->width();

    if (largeHeader) {
        QLabel* background = createImageLabel(topBarWidget, QStringLiteral(":/icon/orvel_bg_main_window.png"), barWidth,
                                              topBarWidget->height());
        background->setGeometry(topBarWidget->rect());
    } else {
        topBarWidget->setStyleSheet(QStringLiteral("#topBarWidget{background: #44b549;}"));
    }

    QLabel* logo = createImageLabel(topBarWidget, QStringLiteral(":/icon/orvel_icon_logo.png"), 22, 22);
    logo->setGeometry(15, 14, 22, 22);

    auto* title = new QLabel(topBarWidget);
    // right() is inclusive: the logo at x 15 with width 22 ends at 36, so the title starts at 43.
    const int titleX = logo->geometry().right() + 7;
    // The last 60 pixels of the bar stay free for the minimise and close buttons.
    title->setGeometry(titleX, 0, barWidth - titleX - 60, 50);
    title->setAlignment(Qt::AlignVCenter);
    setFontAndColor(title, 16, Qt::white);
    title->setText(uiText(1));

    QPushButton* minBtn = createIconButton(topBarWidget, QStringLiteral(":/icon/orvel_icon_min_size.png"), 15);
    // On the 682-pixel panel (690 minus the 4-pixel margins), minimise sits at x 627 and close at
    // 627 + 14 + 10 = 651.
    minBtn->setGeometry(barWidth - 55, 17, 15, 15);
    connect(minBtn, SIGNAL(clicked(bool)), this, SLOT(minSizeBtnClick(bool)));

    QPushButton* closeBtn = createIconButton(topBarWidget, QStringLiteral(":/icon/orvel_icon_close.png"), 15);
    closeBtn->setGeometry(minBtn->geometry().right() + 10, 17, 15, 15);
    connect(closeBtn, SIGNAL(clicked(bool)), this, SLOT(closeBtnClick(bool)));

    if (largeHeader) {
        auto* greeting = new QLabel(topBarWidget);
        greeting->setGeometry(0, 126, barWidth, 28);
        greeting->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        setFontAndColor(greeting, 24, Qt::white);
        // Weight 75 makes the greeting bold; it replaces the font set on the line above.
        greeting->setFont(makeFont(24, 75));
        greeting->setText(uiText(13));
    }
}

void OrvelBaseWindow::addStepButtons(QObject* receiver, const char* nextSlot, const char* backSlot)
{
    const int w = contentWidget->width();
    const int h = contentWidget->height();
    // The pair spans 305 pixels: Next 145, a 16-pixel gap, Back 145, measured with the inclusive
    // right(). On a 682-wide panel, x = (682 - 1 - 305) / 2 = 188.
    const int x = (w - 1 - 305) / 2;
    const int y = h - 115;

    QPushButton* next = createButton(contentWidget, Green);
    next->setText(uiText(3));
    next->setGeometry(x, y, 145, 40);
    next->setFont(makeFont(16, 50));
    nextBtn = next;
    // The slots come from the caller as SLOT() strings and are resolved when the connection is
    // made; a wrong name fails only at run time.
    connect(next, SIGNAL(clicked(bool)), receiver, nextSlot);

    QPushButton* back = createButton(contentWidget, White);
    back->setText(uiText(2));
    back->setGeometry(next->geometry().right() + 16, y, 145, 40);
    back->setFont(makeFont(16, 50));
    connect(back, SIGNAL(clicked(bool)), receiver, backSlot);
}

int OrvelBaseWindow::guideConnectorLength() const
{
    const QFontMetrics metrics(makeFont(kGuideTextSize, 50));
    int rest = contentWidget->width() - 1 - 197;
    // Texts 35 to 38 are the four step labels buildGuide lays out. Their widths come off the rest,
    // which is split over the three connectors.
    for (int id = 35; id <= 38; ++id)
        rest -= metrics.boundingRect(uiText(id)).width();
    // Texts wider than the panel allows would give a negative length and steps drawn over
    // each other; the connectors then shrink to nothing instead.
    return qMax(0, rest / 3);
}

void OrvelBaseWindow::buildGuide()
{
    guideWidget = new QWidget(mainWidget);
    // 18 pixels below the bar and 30 high; addGuideStep centres icons and lines in this height.
    guideWidget->setGeometry(0, topBarWidget->geometry().bottom() + 18, mainWidget->width(), 30);

    const int length = guideConnectorLength();
    int x = 20;
    // Each call returns its inclusive right edge; the +5 is the gap before the next step's icon.
    x = addGuideStep(x, length, 35, true) + 5;
    x = addGuideStep(x, length, 36, true) + 5;
    x = addGuideStep(x, length, 37, true) + 5;
    addGuideStep(x, length, 38, false);

    guideSeparator = new QWidget(mainWidget);
    // The separator starts at x 20 and on a 682-wide panel is 682 - 40 = 642 pixels long.
    guideSeparator->setGeometry(20, guideWidget->geometry().bottom() + 25, guideWidget->width() - 21 - 20 + 1, 1);
    guideSeparator->setStyleSheet(QStringLiteral("background-color:#d8d8d8;"));

    // Built while the page is still being laid out, or later on a shown window: either way
    // the guide belongs on screen until a step of 0 hides it.
    guideWidget->show();
    guideSeparator->show();
}

int OrvelBaseWindow::addGuideStep(int x, int connectorLength, int textId, bool withConnector)
{
    QLabel* icon = createImageLabel(guideWidget, QString::fromLatin1(kGuideTodo), 22, 22);
    icon->setGeometry(x, 4, 22, 22);
    // guideIcons and guideLabels get one entry per step (indexes 0 to 3); guideLines gets one per
    // connector (0 to 2). setCurrentStep indexes these lists.
    guideIcons.append(icon);

    const QString text = uiText(textId);
    const int textWidth = QFontMetrics(makeFont(kGuideTextSize, 50)).boundingRect(text).width();
    auto* label = new QLabel(guideWidget);
    // Five pixels beyond the measured text width keep the label from clipping its last glyph.
    label->setGeometry(icon->geometry().right() + 5, 0, textWidth + 5, 30);
    label->setAlignment(Qt::AlignVCenter);
    setFontAndColor(label, kGuideTextSize, Qt::black);
    label->setText(text);
    guideLabels.append(label);

    if (!withConnector)
        return label->geometry().right();

    auto* line = new QWidget(guideWidget);
    // Centred in the 30-pixel guide: (30 - 2) / 2 = 14.
    line->setGeometry(label->geometry().right() + 5, (guideWidget->height() - 2) / 2, connectorLength, 2);
    line->setStyleSheet(QString::fromLatin1(kLineTodo));
    guideLines.append(line);
    return line->geometry().right();
}

void OrvelBaseWindow::setCurrentStep(int step)
{
    // The first call builds the guide.
    if (!guideWidget)
        buildGuide();

    const int top = topBarWidget->geometry().bottom();
    const int height = mainWidget->height() - topBarWidget->height();
    // Step 0 or below hides the guide and puts the content panel back directly under the bar.
    if (step <= 0) {
        guideWidget->hide();
        guideSeparator->hide();
        contentWidget->setGeometry(0, top, mainWidget->width(), height);
        return;
    }

    // Moves down to make room for the guide and keeps its height: the lowest 50 pixels
    // fall outside the panel.
    contentWidget->setGeometry(0, top + 50, mainWidget->width(), height);
    for (int i = 1; i <= step; ++i) {
        if (i - 1 < guideIcons.size())
            setLabelImage(guideIcons[i - 1], QString::fromLatin1(i == step ? kGuideCurrent : kGuideDone), 22, 22);
        if (i >= 2 && i - 2 < guideLines.size())
            guideLines[i - 2]->setStyleSheet(QString::fromLatin1(kLineDone));
    }
    // Step 5 marks all four icons done with none current, and all three lines done.
    if (step > 4)
        return;
    for (int i = step; i <= 4; ++i) {
        if (i <= 3 && i - 1 < guideLines.size())
            guideLines[i - 1]->setStyleSheet(QString::fromLatin1(kLineTodo));
        if (i <= 3 && i < guideIcons.size())
            setLabelImage(guideIcons[i], QString::fromLatin1(kGuideTodo), 22, 22);
    }
}

// True only for Escape, Tab, Backtab, Return and Enter; every other key gives false.
bool OrvelBaseWindow::passesOn(const QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        return false;
    }
}

void OrvelBaseWindow::showWaiting()
{
    // showModal runs the box's own exec(); it ends when hideWaiting hides the box.
    waitingBox->showModal(this);
}

void OrvelBaseWindow::hideWaiting()
{
    // Hiding the box ends its running exec().
    waitingBox->hide();
}

void OrvelBaseWindow::reportEvent(int type)
{
    // A start-up report still waiting for the first frame goes first.
    AfterFirstFrame::runPendingNow();
    Reports::reportEvent(type);
}

void OrvelBaseWindow::reportError(int code)
{
    // As in reportEvent, queued start-up work runs first, so the error report reaches the platform
    // after the start-up report.
    AfterFirstFrame::runPendingNow();
    Reports::reportError(code);
}

void OrvelBaseWindow::showHelpError(int step, int code)
{
    // The box's link comes from the step and code; the empty string is its second button text.
    OrvelHelpMessageBox box(Reports::helpPageUrl(step, code), uiText(10), ErrorUtil::errorMessage(code), uiText(34),
                            QString());
    // Blocks in the box's nested event loop until the user closes it.
    box.showModal(this);
}

void OrvelBaseWindow::showError(int code)
{
    // The report goes out before the box, whatever the user then does.
    reportError(code);
    OrvelMessageBox box(uiText(10), ErrorUtil::errorMessage(code), uiText(8), QString());
    box.showModal(this);
}

void OrvelBaseWindow::onCloseRequested()
{
    OrvelMessageBox box(uiText(10), uiText(9), uiText(8), uiText(7));
    // Only a true result, the user's confirmation, quits the application; otherwise the window
    // stays.
    if (box.showModal(this))
        QCoreApplication::quit();
}

void OrvelBaseWindow::reject()
{
    // Sends reject through the same quit confirmation as the close button.
    onCloseRequested();
}

bool OrvelBaseWindow::acceptsDelivery() const
{
    const WindowStack* stack = WindowStack::instance();
    // Accepts when this window is on top of the stack, or when the stack does not hold it at all.
    // A window covered by a later page refuses.
    return stack->current() == this || !stack->contains(this);
}

void OrvelBaseWindow::replyDropped()
{
    // A dropped reply only ends the wait, which also ends showWaiting's modal loop.
    hideWaiting();
}

void OrvelBaseWindow::hideEvent(QHideEvent* event)
{
    // The base handling runs first. Only a hide made by the program, not a spontaneous one,
    // abandons the pending reply.
    BaseWindow::hideEvent(event);
    // Minimising hides spontaneously and keeps the wait.
    if (!event->spontaneous() && isWaitingForReply())
        HXNetWorker::instance()->abandon(replyWaiter());
}

void OrvelBaseWindow::minSizeBtnClick(bool)
{
    // Minimising is a spontaneous hide, so hideEvent keeps any reply wait going.
    showMinimized();
}

void OrvelBaseWindow::closeBtnClick(bool)
{
    onCloseRequested();
}
