// Styles, the frameless base window, the skin window with its step guide, and the window stack.
#include "UiTestSupport.h"

#include "app/UiText.h"
#include "ui/BaseWindow.h"
#include "ui/OrvelBaseWindow.h"
#include "ui/Styles.h"
#include "ui/WindowStack.h"

#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QTextEdit>
#include <QtTest>

using namespace UiTest;

namespace {

const QString kTodo = QStringLiteral(":/icon/orvel_icon_guide_todo.png");
const QString kCurrent = QStringLiteral(":/icon/orvel_icon_guide_current.png");
const QString kDone = QStringLiteral(":/icon/orvel_icon_guide_suc.png");
const QString kGreen = QStringLiteral("background-color:#44b549;");
const QString kGrey = QStringLiteral("background-color:lightgray;");

// A page as the wizard pages are: derived from the skin window, looking at its guide.
class Page : public OrvelBaseWindow
{
public:
    using OrvelBaseWindow::OrvelBaseWindow;
    // Page adds no behaviour; it only exposes the guide members that OrvelBaseWindow keeps out of
    // reach of outside code.
    QWidget* guide() const { return guideWidget; }
    QWidget* separator() const { return guideSeparator; }
    QList<QLabel*> icons() const { return guideIcons; }
    QList<QLabel*> labels() const { return guideLabels; }
    QList<QWidget*> lines() const { return guideLines; }
};

QString imageOf(const QLabel* label)
{
    // The image helpers record the path in this property, so tests can tell which picture a label
    // shows without comparing pixmaps.
    return label->property(kImagePathProperty).toString();
}

QWidget* panelOf(QWidget* window)
{
    // The white panel inside the frameless window is found by its object name.
    return window->findChild<QWidget*>(QStringLiteral("mainWidget"));
}

} // namespace

// Counts slot calls; the slots take a bool so that they match clicked(bool) in the SLOT-string
// connections.
class Receiver : public QObject
{
    Q_OBJECT
public:
    int nextClicks = 0;
    int backClicks = 0;
public slots:
    void next(bool) { ++nextClicks; }
    void back(bool) { ++backClicks; }
};

class TestUiWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void buttonKinds_data();
    void buttonKinds();
    void fontAndColorRules();
    void imageLabels();

    void baseWindowFrame();
    void shadowLooksAsQtDrawsIt_data();
    void shadowLooksAsQtDrawsIt();
    void childBaseWindowIsNoWindow();
    void dragging_data();
    void dragging();

    void skinGeometry_data();
    void skinGeometry();
    void topBar_data();
    void topBar();
    void stepButtons();
    void guidePlacement();
    void guideStates_data();
    void guideStates();
    void guideHiddenStaysHidden();

    void stackPushAndBack();
    void stackBackAtBottom();
    void stackBackThenNextShowsNewPage();
    void stackRefusesEleventhWindow();
};

void TestUiWindows::initTestCase()
{
    // Several tests show and destroy top-level windows; without this, closing the last one could
    // end the application in the middle of the run.
    qApp->setQuitOnLastWindowClosed(false);
}

void TestUiWindows::buttonKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("styleSheet");
    // createButton is expected to produce one of these sheets with a focus rule appended.
    const QString blue = QStringLiteral("#commBtn{background-color: #05b0ff ;border-radius: 4px; color: white;}"
                                        "#commBtn:pressed{background-color: #1281CF ;}");
    const QString link
        = QStringLiteral("#commBtn{background-color: transparent; color: #05b0ff;}#commBtn:pressed{color: #b2b2b2 ;}");
    QTest::newRow("blue") << 0 << blue;
    QTest::newRow("white") << 1
                           << QStringLiteral("#commBtn{background-color: white; border: 1px solid #e8e8e8; "
                                             "border-radius: 4px; color: #666666;}#commBtn:pressed{background-color: "
                                             "#F6F6F6 ;}");
    QTest::newRow("green") << 2
                           << QStringLiteral("#commBtn{background-color: #44b549 ;border-radius: 4px; color: white;}"
                                             "#commBtn:pressed{background-color: #1281CF ;}");
    QTest::newRow("link") << 3 << link;
    // Kinds outside 0 to 2, including negative ones, fall back to the link look.
    QTest::newRow("unknown kind 7 is a link") << 7 << link;
    QTest::newRow("negative kind is a link") << -1 << link;
}

void TestUiWindows::buttonKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, styleSheet);
    QWidget parent;
    QPushButton* button = createButton(&parent, kind);
    QCOMPARE(button->parentWidget(), &parent);
    // The kind's look, then only the mark of the focused button.
    QVERIFY2(button->styleSheet().startsWith(styleSheet), qPrintable(button->styleSheet()));
    // Whatever follows the kind's sheet must be a single rule, which is why the count of '{' must
    // be exactly 1, and it must start with #commBtn:focus.
    const QString focusRule = button->styleSheet().mid(styleSheet.size());
    QVERIFY2(focusRule.startsWith(QLatin1String("#commBtn:focus{")) && focusRule.count(QLatin1Char('{')) == 1,
             qPrintable(focusRule));
    QCOMPARE(button->objectName(), QStringLiteral("commBtn"));
    QVERIFY(button->autoFillBackground());
    QCOMPARE(button->font().family(), QStringLiteral("Microsoft YaHei"));
    QCOMPARE(button->font().pixelSize(), 18);
    QCOMPARE(button->font().weight(), 50);
}

void TestUiWindows::fontAndColorRules()
{
    // Transparent: only the font changes.
    QLabel untouched;
    const QColor before = untouched.palette().color(QPalette::WindowText);
    // A transparent colour means leave the colour alone: only the pixel size is set.
    setFontAndColor(&untouched, 14, Qt::transparent);
    QCOMPARE(untouched.font().pixelSize(), 14);
    QCOMPARE(untouched.palette().color(QPalette::WindowText), before);

    // A text edit takes the colour as its text colour.
    QTextEdit edit;
    setFontAndColor(&edit, 12, QColor("#333333"));
    QCOMPARE(edit.textColor(), QColor("#333333"));
    QCOMPARE(edit.font().pixelSize(), 12);

    // A push button's style sheet is replaced by the colour rule alone.
    QPushButton button;
    button.setStyleSheet(QStringLiteral("background: red;"));
    setFontAndColor(&button, 16, Qt::white);
    // The earlier "background: red;" is gone: the sheet is replaced, not appended to, and
    // Qt::white is written as #ffffff.
    QCOMPARE(button.styleSheet(), QStringLiteral("color:#ffffff;"));
    QCOMPARE(button.font().pixelSize(), 16);

    // Any other widget: the window text colour of every group.
    QLabel label;
    setFontAndColor(&label, 13, QColor("#666666"));
    // All three colour groups are set, so the text keeps its colour when the window is inactive or
    // the label disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(label.palette().color(group, QPalette::WindowText), QColor("#666666"));

    // A line edit's typed text keeps its own colour role.
    QLineEdit line;
    const QColor text = line.palette().color(QPalette::Text);
    setFontAndColor(&line, 14, Qt::red);
    QCOMPARE(line.palette().color(QPalette::WindowText), QColor(Qt::red));
    // Only WindowText changes on a line edit; the Text role used for typed text keeps its previous
    // colour.
    QCOMPARE(line.palette().color(QPalette::Text), text);
}

void TestUiWindows::imageLabels()
{
    QWidget parent;
    // The 50 x 50 image is stretched to exactly the requested size.
    QLabel* label = createImageLabel(&parent, QStringLiteral(":/icon/orvel_icon_suc.png"), 30, 20);
    // The 50 x 50 image is scaled without keeping its aspect ratio, so 30 x 20 comes out exactly.
    QCOMPARE(label->size(), QSize(30, 20));
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(30, 20));
    QCOMPARE(imageOf(label), QStringLiteral(":/icon/orvel_icon_suc.png"));

    // setLabelImage resizes the same label and records the new path in place of the old one.
    setLabelImage(label, kDone, 22, 22);
    QCOMPARE(label->size(), QSize(22, 22));
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(22, 22));
    QCOMPARE(imageOf(label), kDone);

    // A missing image leaves a label of the requested size without a picture.
    QLabel* missing = createImageLabel(&parent, QStringLiteral(":/icon/no_such_image.png"), 40, 30);
    // The requested size is applied even when the image cannot be loaded.
    QCOMPARE(missing->size(), QSize(40, 30));
    QVERIFY(missing->pixmap(Qt::ReturnByValue).isNull());
}

void TestUiWindows::baseWindowFrame()
{
    BaseWindow window(nullptr);
    // Minimum and maximum equal the size, so the window cannot be resized.
    QCOMPARE(window.size(), QSize(690, 460));
    QCOMPARE(window.minimumSize(), QSize(690, 460));
    QCOMPARE(window.maximumSize(), QSize(690, 460));
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

    QWidget* panel = panelOf(&window);
    QVERIFY(panel);
    // The panel is inset 4 pixels on each side, 690 - 8 = 682 by 460 - 8 = 452, leaving a margin
    // for the shadow.
    QCOMPARE(panel->geometry(), QRect(4, 4, 682, 452));
    QCOMPARE(panel->styleSheet(), QStringLiteral("#mainWidget{background: white;}"));
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(panel->graphicsEffect());
    QVERIFY(shadow);
    QCOMPARE(shadow->color(), QColor(Qt::lightGray));
    QCOMPARE(shadow->blurRadius(), 4.0);
    QCOMPARE(shadow->offset(), QPointF(0, 0));

    // The panel is white and the margin around it shadowed, fading outwards.
    window.show();
    const QImage image = window.grab().toImage();
    QCOMPARE(image.pixelColor(345, 230), QColor(Qt::white));
    // x = 3 lies in the margin just left of the panel, which starts at x = 4; x = 1 is further out
    // and must be fainter.
    QVERIFY(image.pixelColor(3, 230).alpha() > 0);
    QVERIFY(image.pixelColor(3, 230).alpha() > image.pixelColor(1, 230).alpha());
}

void TestUiWindows::shadowLooksAsQtDrawsIt_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<qreal>("blurRadius");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<int>("tolerance");
    // Tolerance 0 demands identical pixels; the page row, and the rows the window leaves to Qt's
    // own effect, must match exactly.
    QTest::newRow("page") << QSize(690, 460) << QColor(Qt::lightGray) << 4.0 << QPointF(0, 0) << 0;
    QTest::newRow("message box") << QSize(342, 205) << QColor(Qt::lightGray) << 4.0 << QPointF(0, 0) << 32;
    QTest::newRow("wider, darker") << QSize(300, 200) << QColor(20, 40, 60, 200) << 9.5 << QPointF(0, 0) << 32;
    QTest::newRow("offset: Qt's own drawing") << QSize(300, 200) << QColor(Qt::lightGray) << 4.0 << QPointF(2, 3) << 0;
    QTest::newRow("panel smaller than the pattern: Qt's own drawing")
        << QSize(70, 60) << QColor(Qt::lightGray) << 4.0 << QPointF(0, 0) << 0;
}

void TestUiWindows::shadowLooksAsQtDrawsIt()
{
    // The window's shadow is drawn from pieces blurred once; Qt's effect on the same panel blurs the
    // whole panel. The panel's pixels are the same, and so is the shadow of a page. Qt's blur
    // keeps a rounding residue along a row or column that depends on the panel's length: on a
    // smaller panel the fade differs in places (by 25 of 255 at most on a message box).
    QFETCH(QSize, size);
    QFETCH(QColor, color);
    QFETCH(qreal, blurRadius);
    QFETCH(QPointF, offset);
    QFETCH(int, tolerance);
    // Each grab builds a fresh window with the same parameters; with qtsOwn a new Qt effect is
    // installed in place of the window's own.
    auto grabWith = [&](bool qtsOwn) {
        BaseWindow window(nullptr);
        window.setFixedSize(size);
        QWidget* panel = panelOf(&window);
        // The panel keeps the 4-pixel margin at any window size, e.g. 342 x 205 gives a 334 x 197
        // panel.
        panel->setGeometry(4, 4, size.width() - 8, size.height() - 8);
        QGraphicsDropShadowEffect* shadow = qtsOwn ? new QGraphicsDropShadowEffect(panel)
                                                   : qobject_cast<QGraphicsDropShadowEffect*>(panel->graphicsEffect());
        shadow->setColor(color);
        shadow->setBlurRadius(blurRadius);
        shadow->setOffset(offset);
        if (qtsOwn)
            panel->setGraphicsEffect(shadow);
        // A child widget puts content on the panel, so the panel's pixels are checked with more
        // than flat white.
        auto* edit = new QLineEdit(QStringLiteral("text over the panel"), panel);
        edit->setGeometry(10, 10, 50, 30);
        // Both grabs are converted to one format so that their pixels compare channel by channel.
        return window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage ours = grabWith(false);
    const QImage qts = grabWith(true);
    QCOMPARE(ours.size(), size);
    // Two pixels in from the right edge at mid-height lies in the margin, where a shadow must
    // show.
    QVERIFY(ours.pixelColor(size.width() - 2, size.height() / 2).alpha() > 0); // a shadow at all
    const QRect panel(4, 4, size.width() - 8, size.height() - 8);
    int worst = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = qts.pixel(x, y);
            const int off = qMax(qMax(qAbs(qAlpha(a) - qAlpha(b)), qAbs(qRed(a) - qRed(b))),
                                 qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
            // Panel pixels must match exactly; margin pixels may differ by up to the tolerance.
            const int allowed = panel.contains(x, y) ? 0 : tolerance;
            // Only the first pixel over its allowance is reported, since worst exceeds the
            // tolerance right after it.
            if (off > allowed && worst <= tolerance)
                qWarning("pixel (%d, %d): %08x, Qt's effect draws %08x", x, y, a, b);
            // A pixel within its allowance keeps worst at or below the tolerance, and one over it
            // pushes worst above; e.g. with tolerance 32, a margin pixel off by 20 gives 20, but a
            // panel pixel off by 1 gives 1 - 0 + 32 = 33 and the row fails.
            worst = qMax(worst, off - allowed + tolerance);
        }
    }
    QVERIFY2(worst <= tolerance, qPrintable(QString::number(worst)));
}

void TestUiWindows::childBaseWindowIsNoWindow()
{
    QWidget parent;
    parent.resize(800, 600);
    BaseWindow child(&parent);
    child.move(30, 40);
    parent.show();
    child.show();
    // With a parent, BaseWindow is an ordinary child widget: no window, only the frameless flag,
    // and placed where it was moved.
    QVERIFY(!child.isWindow());
    QCOMPARE(child.windowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint));
    QCOMPARE(child.mapTo(&parent, QPoint(0, 0)), QPoint(30, 40));
}

void TestUiWindows::dragging_data()
{
    QTest::addColumn<QString>("target"); // "panel", "label" or "button"
    QTest::addColumn<int>("button");
    // (-1, -1) is replaced below with the global centre of the target.
    QTest::addColumn<QPoint>("pressAt"); // global; (-1, -1): the centre of the target
    QTest::addColumn<bool>("releaseBeforeMove");
    QTest::addColumn<bool>("draggable");
    QTest::addColumn<bool>("moves");

    QTest::newRow("panel, left button") << "panel" << int(Qt::LeftButton) << QPoint(400, 300) << false << true << true;
    QTest::newRow("label, right button") << "label" << int(Qt::RightButton) << QPoint(-1, -1) << false << true << true;
    QTest::newRow("push button takes the press")
        << "button" << int(Qt::LeftButton) << QPoint(-1, -1) << false << true << false;
    // Only a press at exactly (0, 0) is taken as the idle mark; the (0, 5) row shows that a press
    // one coordinate away still drags.
    QTest::newRow("press at (0, 0) is the idle mark")
        << "panel" << int(Qt::LeftButton) << QPoint(0, 0) << false << true << false;
    QTest::newRow("press at (0, 5) drags") << "panel" << int(Qt::LeftButton) << QPoint(0, 5) << false << true << true;
    QTest::newRow("move after release") << "panel" << int(Qt::LeftButton) << QPoint(400, 300) << true << true << false;
    QTest::newRow("dragging switched off")
        << "panel" << int(Qt::LeftButton) << QPoint(400, 300) << false << false << false;
}

void TestUiWindows::dragging()
{
    QFETCH(QString, target);
    QFETCH(int, button);
    QFETCH(QPoint, pressAt);
    QFETCH(bool, releaseBeforeMove);
    QFETCH(bool, draggable);
    QFETCH(bool, moves);

    BaseWindow window(nullptr);
    QWidget* panel = panelOf(&window);
    auto* label = new QLabel(QStringLiteral("drag me"), panel);
    label->setGeometry(10, 10, 200, 30);
    auto* push = new QPushButton(QStringLiteral("push"), panel);
    push->setGeometry(10, 50, 100, 30);
    // Dragging is switched before the window is shown, so the whole gesture runs with the row's
    // setting.
    window.setDraggable(draggable);
    window.move(200, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pos(), QPoint(200, 150));

    QWidget* pressed = target == QLatin1String("label") ? static_cast<QWidget*>(label)
        : target == QLatin1String("button")             ? static_cast<QWidget*>(push)
                                                        : panel;
    if (pressAt == QPoint(-1, -1))
        pressAt = pressed->mapToGlobal(pressed->rect().center());
    const auto mouseButton = Qt::MouseButton(button);
    // The window ends at (200 + 37, 150 - 23) = (237, 127) when it moves; the half-way move comes
    // first, so an intermediate step is exercised.
    const QPoint delta(37, -23);
    sendMouse(pressed, QEvent::MouseButtonPress, pressAt, mouseButton, mouseButton);
    if (releaseBeforeMove)
        sendMouse(pressed, QEvent::MouseButtonRelease, pressAt, mouseButton, Qt::NoButton);
    sendMouse(pressed, QEvent::MouseMove, pressAt + delta / 2, Qt::NoButton, mouseButton);
    sendMouse(pressed, QEvent::MouseMove, pressAt + delta, Qt::NoButton, mouseButton);
    QCOMPARE(window.pos(), moves ? QPoint(200, 150) + delta : QPoint(200, 150));

    // After the release, further moves leave the window where it is.
    sendMouse(pressed, QEvent::MouseButtonRelease, pressAt + delta, mouseButton, Qt::NoButton);
    // Wherever the drag left the window, moves after the release must not change its position.
    const QPoint settled = window.pos();
    sendMouse(pressed, QEvent::MouseMove, pressAt + delta * 3, Qt::NoButton, Qt::NoButton);
    QCOMPARE(window.pos(), settled);
}

void TestUiWindows::skinGeometry_data()
{
    QTest::addColumn<bool>("largeHeader");
    // The steps are applied in order, so "2 then 0" shows what a zero after a positive step does.
    QTest::addColumn<QList<int>>("steps"); // setCurrentStep calls, in order
    QTest::addColumn<QRect>("topBar");
    QTest::addColumn<QRect>("content");

    const QRect bar(0, 0, 682, 50);
    const QRect header(0, 0, 682, 252);
    // Without a guide the content starts at y = 49, one pixel inside the 50-high bar; a positive
    // step moves it down by 50, to 99, and step 0 takes it back to 49.
    QTest::newRow("page, no guide") << false << QList<int> {} << bar << QRect(0, 49, 682, 402);
    QTest::newRow("page, step 1") << false << QList<int> {1} << bar << QRect(0, 99, 682, 402);
    QTest::newRow("page, step 4") << false << QList<int> {4} << bar << QRect(0, 99, 682, 402);
    QTest::newRow("page, step 0") << false << QList<int> {0} << bar << QRect(0, 49, 682, 402);
    QTest::newRow("page, step 2 then 0") << false << QList<int> {2, 0} << bar << QRect(0, 49, 682, 402);
    // The large header is 252 high, and the content starts at 251 with height 200.
    QTest::newRow("main window, no guide") << true << QList<int> {} << header << QRect(0, 251, 682, 200);
    QTest::newRow("main window, step 0") << true << QList<int> {0} << header << QRect(0, 251, 682, 200);
}

void TestUiWindows::skinGeometry()
{
    QFETCH(bool, largeHeader);
    QFETCH(QList<int>, steps);
    QFETCH(QRect, topBar);
    QFETCH(QRect, content);

    // The second argument chooses the large header of the main window instead of the green bar.
    OrvelBaseWindow window(nullptr, largeHeader);
    for (int step : steps)
        window.setCurrentStep(step);
    QCOMPARE(window.size(), QSize(690, 460));
    QCOMPARE(panelOf(&window)->geometry(), QRect(4, 4, 682, 452));
    QWidget* bar = window.findChild<QWidget*>(QStringLiteral("topBarWidget"));
    QVERIFY(bar);
    QCOMPARE(bar->geometry(), topBar);
    QCOMPARE(window.content()->geometry(), content);
    QCOMPARE(window.content()->parentWidget(), panelOf(&window));
}

void TestUiWindows::topBar_data()
{
    QTest::addColumn<bool>("largeHeader");
    QTest::newRow("page") << false;
    QTest::newRow("main window") << true;
}

void TestUiWindows::topBar()
{
    QFETCH(bool, largeHeader);
    OrvelBaseWindow window(nullptr, largeHeader);
    QWidget* bar = window.findChild<QWidget*>(QStringLiteral("topBarWidget"));
    QVERIFY(bar);

    QLabel* logo = nullptr;
    QLabel* background = nullptr;
    QLabel* title = nullptr;
    QLabel* greeting = nullptr;
    // Only direct children of the bar are searched; picture labels are told apart by their
    // recorded image path and text labels by their text.
    const auto labels = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        if (imageOf(label) == QLatin1String(":/icon/orvel_icon_logo.png"))
            logo = label;
        else if (imageOf(label) == QLatin1String(":/icon/orvel_bg_main_window.png"))
            background = label;
        else if (label->text() == uiText(1))
            title = label;
        else if (label->text() == uiText(13))
            greeting = label;
    }
    QVERIFY(logo && title);
    QCOMPARE(logo->geometry(), QRect(15, 14, 22, 22));
    // The title runs from x = 43 to 621, ending before the minimise button at x = 627.
    QCOMPARE(title->geometry(), QRect(43, 0, 579, 50));
    QCOMPARE(title->font().pixelSize(), 16);
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(title->alignment(), Qt::Alignment(Qt::AlignVCenter));

    const auto buttons = bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons[0]->geometry(), QRect(627, 17, 15, 15)); // minimise
    QCOMPARE(buttons[1]->geometry(), QRect(651, 17, 15, 15)); // close
    QCOMPARE(buttons[1]->styleSheet(), QStringLiteral("background: transparent"));

    // The main window's header is a background picture with a greeting and no bar sheet; a page
    // has a plain green bar.
    if (largeHeader) {
        QVERIFY(background && greeting);
        QCOMPARE(background->geometry(), QRect(0, 0, 682, 252));
        QCOMPARE(greeting->geometry(), QRect(0, 126, 682, 28));
        QCOMPARE(greeting->font().pixelSize(), 24);
        QCOMPARE(greeting->font().weight(), 75);
        QCOMPARE(bar->styleSheet(), QString());
    } else {
        QVERIFY(!background && !greeting);
        QCOMPARE(bar->styleSheet(), QStringLiteral("#topBarWidget{background: #44b549;}"));
    }
}

void TestUiWindows::stepButtons()
{
    Receiver receiver;
    OrvelBaseWindow window(nullptr, false);
    // The step is set before the buttons are added, as a wizard page would.
    window.setCurrentStep(1);
    window.addStepButtons(&receiver, SLOT(next(bool)), SLOT(back(bool)));

    QPushButton* next = buttonWithText(window.content(), uiText(3));
    QPushButton* back = buttonWithText(window.content(), uiText(2));
    QVERIFY(next && back);
    QCOMPARE(window.nextButton(), next);
    // Next and Back are each 145 wide, with a 15-pixel gap: 188 + 145 + 15 = 348.
    QCOMPARE(next->geometry(), QRect(188, 287, 145, 40));
    QCOMPARE(back->geometry(), QRect(348, 287, 145, 40));
    QCOMPARE(next->font().pixelSize(), 16);
    QCOMPARE(back->font().pixelSize(), 16);
    QVERIFY(next->styleSheet().contains(QLatin1String("#44b549")));
    QVERIFY(back->styleSheet().contains(QLatin1String("#e8e8e8")));

    window.show();
    // Real clicks pass through the SLOT-string connections, so the counts show that each button
    // reaches only its own slot.
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(back, Qt::LeftButton);
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(receiver.nextClicks, 1);
    QCOMPARE(receiver.backClicks, 2);
}

void TestUiWindows::guidePlacement()
{
    Page page(nullptr, false);
    // No guide exists until a step is set.
    QVERIFY(!page.guide());
    page.setCurrentStep(1);
    QVERIFY(page.guide() && page.separator());
    QCOMPARE(page.guide()->geometry(), QRect(0, 67, 682, 30));
    QCOMPARE(page.separator()->geometry(), QRect(20, 121, 642, 1));
    QCOMPARE(page.separator()->styleSheet(), QStringLiteral("background-color:#d8d8d8;"));
    // Four steps give four icons and four texts, joined by three connectors.
    QCOMPARE(page.icons().size(), 4);
    QCOMPARE(page.labels().size(), 4);
    QCOMPARE(page.lines().size(), 3);

    // Each text is as wide as it measures plus 5; everything else is placed by fixed numbers.
    // The three connectors are equally long and take what is left, so the last text ends at
    // x = 651, up to 2 pixels short where the length is rounded down: the same for any font.
    const QFontMetrics metrics(makeFont(13, 50));
    const int length = page.lines()[0]->width();
    QVERIFY(length > 0);
    // Each step lays out an icon at x, its text at x + 26 (22 for the icon and a 4-pixel gap),
    // then a connector 5 pixels after the text's right edge, and the next icon 5 pixels after the
    // connector's right edge.
    int x = 20;
    for (int i = 0; i < 4; ++i) {
        QLabel* icon = page.icons()[i];
        QLabel* label = page.labels()[i];
        QCOMPARE(icon->geometry(), QRect(x, 4, 22, 22));
        QCOMPARE(label->text(), uiText(35 + i));
        QCOMPARE(label->geometry(), QRect(x + 26, 0, metrics.boundingRect(uiText(35 + i)).width() + 5, 30));
        QCOMPARE(label->font().pixelSize(), 13);
        // There is no connector after the fourth text.
        if (i == 3)
            break;
        QWidget* line = page.lines()[i];
        QCOMPARE(line->geometry(), QRect(label->geometry().right() + 5, 14, length, 2));
        x = line->geometry().right() + 5;
    }
    const int end = page.labels()[3]->geometry().right();
    QVERIFY2(end >= 649 && end <= 651, qPrintable(QString::number(end)));
    // Everything fits in the panel with the fallback font as well.
    QVERIFY(page.labels()[3]->geometry().right() < 682);
}

void TestUiWindows::guideStates_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("icons");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("1") << 1 << QStringList {kCurrent, kTodo, kTodo, kTodo} << QStringList {kGrey, kGrey, kGrey};
    QTest::newRow("2") << 2 << QStringList {kDone, kCurrent, kTodo, kTodo} << QStringList {kGreen, kGrey, kGrey};
    QTest::newRow("3") << 3 << QStringList {kDone, kDone, kCurrent, kTodo} << QStringList {kGreen, kGreen, kGrey};
    QTest::newRow("4") << 4 << QStringList {kDone, kDone, kDone, kCurrent} << QStringList {kGreen, kGreen, kGreen};
    QTest::newRow("5: all done") << 5 << QStringList {kDone, kDone, kDone, kDone}
                                 << QStringList {kGreen, kGreen, kGreen};
}

void TestUiWindows::guideStates()
{
    QFETCH(int, step);
    QFETCH(QStringList, icons);
    QFETCH(QStringList, lines);

    // Fresh, and restyled from a later step: the same picture either way.
    for (int before : {-1, 4}) {
        Page page(nullptr, false);
        if (before > 0)
            page.setCurrentStep(before);
        page.setCurrentStep(step);
        QStringList shownIcons;
        for (QLabel* icon : page.icons()) {
            shownIcons << imageOf(icon);
            QCOMPARE(icon->size(), QSize(22, 22));
        }
        QStringList lineStyles;
        for (QWidget* line : page.lines())
            lineStyles << line->styleSheet();
        QCOMPARE(shownIcons, icons);
        QCOMPARE(lineStyles, lines);
        // isVisibleTo, because the page is never shown here.
        QVERIFY(page.guide()->isVisibleTo(&page));
        QVERIFY(page.separator()->isVisibleTo(&page));
    }
}

void TestUiWindows::guideHiddenStaysHidden()
{
    Page page(nullptr, false);
    page.setCurrentStep(2);
    // Shown so that isVisible reflects the guide's own hidden state.
    page.show();
    QVERIFY(page.guide()->isVisible());

    // Step 0 hides the guide and separator and moves the content back up to y = 49.
    page.setCurrentStep(0);
    QVERIFY(!page.guide()->isVisible());
    QVERIFY(!page.separator()->isVisible());
    QCOMPARE(page.content()->geometry(), QRect(0, 49, 682, 402));

    // A later positive step restyles and moves the content, but leaves the guide hidden.
    page.setCurrentStep(3);
    QVERIFY(!page.guide()->isVisible());
    QVERIFY(!page.separator()->isVisible());
    QCOMPARE(page.content()->geometry(), QRect(0, 99, 682, 402));
    QCOMPARE(imageOf(page.icons()[2]), kCurrent);
}

void TestUiWindows::stackPushAndBack()
{
    QWidget main;
    main.setGeometry(300, 200, 690, 460);
    main.show();
    // The stack is one shared instance, so each stack test calls init first to start from its own
    // main window.
    WindowStack* stack = WindowStack::instance();
    QCOMPARE(WindowStack::instance(), stack);
    stack->init(&main);

    QWidget page;
    page.setGeometry(0, 0, 100, 100);
    // Push hides the main window and gives the page the main window's geometry; the page's own 100
    // x 100 is replaced.
    QVERIFY(stack->push(&page));
    QVERIFY(!main.isVisible());
    QVERIFY(page.isVisible());
    QCOMPARE(page.geometry(), QRect(300, 200, 690, 460));
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(stack->current(), &page);

    // The user drags the page; Back shows the main window where the page was.
    page.move(120, 80);
    const QRect moved = page.geometry();
    stack->back();
    QVERIFY(!page.isVisible());
    QVERIFY(main.isVisible());
    QCOMPARE(main.geometry(), moved);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->current(), &main);

    // A null page is refused, and the stack is left as it was.
    QVERIFY(!stack->push(nullptr));
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(main.isVisible());
}

void TestUiWindows::stackBackAtBottom()
{
    QWidget main;
    main.show();
    WindowStack* stack = WindowStack::instance();
    stack->init(&main);
    // Back at the bottom hides the main window and leaves nothing current, while the index stays
    // at 0; a second Back changes nothing.
    stack->back();
    QVERIFY(!main.isVisible());
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->current(), nullptr);
    stack->back(); // nothing left: no effect
    QCOMPARE(stack->currentIndex(), 0);
}

void TestUiWindows::stackBackThenNextShowsNewPage()
{
    QWidget main;
    main.show();
    WindowStack* stack = WindowStack::instance();
    stack->init(&main);
    QWidget first;
    QWidget second;
    QVERIFY(stack->push(&first));
    // After Back, the next push takes the freed place: the index is 1 again and the first page
    // stays hidden.
    stack->back();
    QVERIFY(stack->push(&second));
    QVERIFY(second.isVisible());
    QVERIFY(!first.isVisible());
    QVERIFY(!main.isVisible());
    QCOMPARE(stack->current(), &second);
    QCOMPARE(stack->currentIndex(), 1);
}

void TestUiWindows::stackRefusesEleventhWindow()
{
    // Ten windows fit: the main window and nine pages; the eleventh is refused.
    QWidget main;
    main.show();
    WindowStack* stack = WindowStack::instance();
    stack->init(&main);
    // Ten pages are made, but nine pushes fill the stack to index 9, its tenth place.
    QWidget pages[10];
    for (int i = 0; i < 9; ++i)
        QVERIFY(stack->push(&pages[i]));
    QCOMPARE(stack->currentIndex(), 9);

    QWidget* last = &pages[8];
    // The refused page is not shown, and the last page that was taken stays current and visible.
    QVERIFY(!stack->push(&pages[9]));
    QVERIFY(!pages[9].isVisible());
    QVERIFY(last->isVisible());
    QCOMPARE(stack->current(), last);
    QCOMPARE(stack->currentIndex(), 9);

    // The full stack still unwinds.
    stack->back();
    QCOMPARE(stack->current(), &pages[7]);
    QVERIFY(pages[7].isVisible());
    stack->init(&main);
}

QTEST_MAIN(TestUiWindows)
#include "TestUiWindows.moc"
