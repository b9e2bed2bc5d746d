/*
 * Shows the skin's modal message box on a fixed 342x205 window. buildFrame lays out the title
 * strip, close cross and wrapped message, and the four-argument constructor adds OK and an
 * optional Cancel button below them. showModal centres and runs the box, then returns accepted,
 * which onAccept sets and which cancelBtnClick and showModal clear. The dismissable flag gates the
 * close cross, Cancel and Esc, but not OK.
 */
#include "ui/OrvelMessageBox.h"

#include "ui/Styles.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

OrvelMessageBox::OrvelMessageBox(const QString& title, const QString& message, const QString& okText,
                                 const QString& cancelText)
    : BaseWindow(nullptr)
{
    buildFrame(title, message, 55);

    // Buttons sit 20 px below the message: in this form the label runs from y 69 to 123 (69 + 55 -
    // 1), so buttonY is 143.
    const int buttonY = messageLabel->geometry().bottom() + 20;
    QPushButton* okBtn = createButton(mainWidget, Green);
    okBtn->setFont(makeFont(18, 50));
    okBtn->setText(okText);
    connect(okBtn, SIGNAL(clicked(bool)), this, SLOT(okBtnClick(bool)));

    // With Cancel, two 115 px buttons and a 16 px gap span 245 px, so on the 334 px panel OK
    // starts at (333 - 245) / 2 = 44 and Cancel at 158 + 16 = 174.
    if (!cancelText.isEmpty()) {
        QPushButton* cancelBtn = createButton(mainWidget, White);
        cancelBtn->setFont(makeFont(18, 50));
        cancelBtn->setText(cancelText);
        connect(cancelBtn, SIGNAL(clicked(bool)), this, SLOT(cancelBtnClick(bool)));
        okBtn->setGeometry((mainWidget->width() - 1 - 245) / 2, buttonY, 115, 40);
        cancelBtn->setGeometry(okBtn->geometry().right() + 16, buttonY, 115, 40);
    } else {
        // Alone, OK starts at (333 - 114) / 2 = 109.
        okBtn->setGeometry((mainWidget->width() - 1 - 114) / 2, buttonY, 115, 40);
    }
    accepted = false;
}

OrvelMessageBox::OrvelMessageBox(const QString& title, const QString& message)
    : BaseWindow(nullptr)
{
    buildFrame(title, message, 45);
    accepted = false;
}

void OrvelMessageBox::buildFrame(const QString& title, const QString& message, int messageHeight)
{
    // The panel keeps a 4 px border on each side, which makes it 334x197; the title strip takes
    // its top 50 px, and the message starts 20 px below that, at y 69.
    setFixedSize(342, 205);
    mainWidget->setGeometry(4, 4, width() - 8, height() - 8);

    auto* topWidget = new QWidget(mainWidget);
    topWidget->setGeometry(0, 0, mainWidget->width(), 50);
    topWidget->setObjectName(QStringLiteral("topWidget"));
    topWidget->setStyleSheet(QStringLiteral("#topWidget{background: #f8f8f8;}"));

    auto* titleLabel = new QLabel(topWidget);
    titleLabel->setGeometry(20, 0, 200, topWidget->height());
    setFontAndColor(titleLabel, 18, Qt::black);
    titleLabel->setAlignment(Qt::AlignVCenter);
    titleLabel->setText(title);

    QPushButton* closeBtn = createIconButton(topWidget, QStringLiteral(":/icon/orvel_icon_close_gray.png"), 15);
    closeBtn->setGeometry(topWidget->width() - 32, (50 - 1 - 14) / 2, 15, 15);
    connect(closeBtn, SIGNAL(clicked(bool)), this, SLOT(cancelBtnClick(bool)));

    auto* label = new QLabel(mainWidget);
    setFontAndColor(label, 12, Qt::black);
    label->setText(message);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setWordWrap(true);
    label->setGeometry(20, topWidget->geometry().bottom() + 20, mainWidget->width() - 50, messageHeight);
    messageLabel = label;
}

bool OrvelMessageBox::showModal(QWidget* over)
{
    // Cleared first, so a box shown again does not return the previous answer.
    accepted = false;
    QRect reference;
    if (over)
        reference = placement(over);
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        reference = screen->geometry();
    move(reference.x() + (reference.width() - width()) / 2, reference.y() + (reference.height() - height()) / 2);
    exec();
    return accepted;
}

void OrvelMessageBox::setDismissable(bool enabled)
{
    dismissable = enabled;
}

void OrvelMessageBox::reject()
{
    // Esc, and the window manager's close through QDialog::closeEvent (which then keeps the
    // still visible box open).
    if (dismissable)
        QDialog::reject();
}

void OrvelMessageBox::cancelBtnClick(bool)
{
    if (!dismissable)
        return;
    accepted = false;
    close();
}

void OrvelMessageBox::okBtnClick(bool)
{
    // OK goes through the virtual onAccept so a subclass can act before the box closes; unlike
    // Cancel, it ignores dismissable.
    onAccept();
}

void OrvelMessageBox::onAccept()
{
    accepted = true;
    close();
}
