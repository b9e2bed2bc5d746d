/*
 * Lists the generic window pictures the screenshot tool renders, each row a file name with a
 * factory that builds a fresh top-level widget. Wizard skins are bare OrvelBaseWindow pages at a
 * given step. The boxes are OrvelMessageBox and OrvelHelpMessageBox built from uiText and
 * ErrorUtil texts. The toast is drawn centred over a step-2 page.
 */
#include "ScreenshotTable.h"

#include "app/UiText.h"
#include "cert/ErrorUtil.h"
#include "net/Reports.h"
#include "ui/OrvelBaseWindow.h"
#include "ui/OrvelHelpMessageBox.h"
#include "ui/OrvelMessageBox.h"
#include "ui/OrvelToast.h"

namespace {

// A page of the wizard without content of its own: top bar, guide and the Next/Back pair.
QWidget* skinPage(int step)
{
    auto* window = new OrvelBaseWindow(nullptr, false);
    window->setCurrentStep(step);
    // The window is its own receiver and both slots are show(), so Next and Back appear but only
    // show the already shown window again.
    window->addStepButtons(window, SLOT(show()), SLOT(show()));
    return window;
}

QWidget* mainHeader()
{
    // The large header with step 0 gives the main window's look: the tall background image and no
    // guide.
    auto* window = new OrvelBaseWindow(nullptr, true);
    window->setCurrentStep(0);
    return window;
}

QWidget* toastOverPage()
{
    QWidget* page = skinPage(2);
    auto* toast = new OrvelToast(page, uiText(5));
    // Centres the toast on the page, for example (690 - toast width) / 2 across the page's fixed
    // 690-pixel width.
    toast->move((page->width() - toast->width()) / 2, (page->height() - toast->height()) / 2);
    toast->show();
    return page;
}

} // namespace

QList<Screenshot> screenshotTable()
{
    // Rows are rendered in this order.
    return {
        {QStringLiteral("skin_main_header"), mainHeader},
        {QStringLiteral("skin_step1"), [] { return skinPage(1); }},
        {QStringLiteral("skin_step2"), [] { return skinPage(2); }},
        {QStringLiteral("skin_step3"), [] { return skinPage(3); }},
        {QStringLiteral("skin_step4"), [] { return skinPage(4); }},
        {QStringLiteral("box_question"),
         []() -> QWidget* { return new OrvelMessageBox(uiText(10), uiText(9), uiText(8), uiText(7)); }},
        {QStringLiteral("box_error"),
         []() -> QWidget* { return new OrvelMessageBox(uiText(10), ErrorUtil::errorMessage(10007), uiText(8), {}); }},
        {QStringLiteral("box_long_message"),
         []() -> QWidget* { return new OrvelMessageBox(uiText(10), uiText(42) + ' ' + uiText(43), uiText(8), {}); }},
        {QStringLiteral("box_waiting"), []() -> QWidget* { return new OrvelMessageBox(uiText(10), uiText(39)); }},
        {QStringLiteral("box_help"),
         []() -> QWidget* {
             return new OrvelHelpMessageBox(Reports::helpPageUrl(4, 20063), uiText(10), ErrorUtil::errorMessage(20063),
                                            uiText(34), {});
         }},
        {QStringLiteral("toast"), toastOverPage},
    };
}
