/*
 * Shows a success notice: a white rounded panel with an icon and one line of text, sized to fit
 * the text. showToast centres it in its parent and runs it modally until a one-second timer closes
 * it.
 */
#include "ui/OrvelToast.h"

#include "ui/PanelShadow.h"
#include "ui/Styles.h"

#include <QLabel>
#include <QTimer>

OrvelToast::OrvelToast(QWidget* parent, const QString& text)
    : BaseWindow(parent)
{
    setDraggable(false);
    mainWidget->setStyleSheet(QStringLiteral("#mainWidget{background: white; border-radius: 8px;}"));
    // Rounded corners: the shadow follows the panel's own outline.
    if (auto* shadow = qobject_cast<PanelShadow*>(mainWidget->graphicsEffect()))
        shadow->setOpaqueRectangle(false);

    QLabel* icon = createImageLabel(mainWidget, QStringLiteral(":/icon/orvel_icon_suc.png"), 50, 50);

    auto* label = new QLabel(mainWidget);
    setFontAndColor(label, 18, Qt::black);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setText(text);
    label->adjustSize();
    const int lw = label->width();

    // The panel holds a 30 px margin, the 50 px icon, a 14 px gap, the text and 31 px on the
    // right, and the window adds 4 px all round; text 100 px wide gives a 225x90 panel in a 233x98
    // window.
    mainWidget->setGeometry(4, 4, lw + 125, 90);
    setFixedSize(lw + 133, 98);
    icon->setGeometry(30, 20, 50, 50);
    label->setGeometry(94, 20, lw, 50);
}

void OrvelToast::showToast()
{
    // A child widget: centred in the parent's own coordinates.
    if (QWidget* parent = parentWidget())
        move((parent->width() - width()) / 2, (parent->height() - height()) / 2);
    // The timer is armed before exec, whose event loop then delivers it.
    QTimer::singleShot(1000, this, SLOT(hideToast()));
    exec();
}

void OrvelToast::hideToast()
{
    close();
}
