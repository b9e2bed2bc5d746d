// The skin's images on a screen of device pixel ratio 2: drawn from their @2x variants.
#include "ui/Styles.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

// Each test runs under the scale factor of 2 set in main and checks the pixmap the widget holds
// against the image file, pixel for pixel.
class TestUiHiDpi : public QObject
{
    Q_OBJECT
private slots:
    void labelImages_data();
    void labelImages();
    void iconButtons_data();
    void iconButtons();
};

void TestUiHiDpi::labelImages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("doubled"); // an @2x variant exists
    QTest::newRow("top bar") << ":/icon/orvel_bg_main_window.png" << QSize(682, 252) << true;
    QTest::newRow("logo") << ":/icon/orvel_icon_logo.png" << QSize(22, 22) << true;
    QTest::newRow("guide step") << ":/icon/orvel_icon_guide_current.png" << QSize(22, 22) << true;
    QTest::newRow("result") << ":/icon/orvel_icon_apply_cert_suc.png" << QSize(120, 120) << true;
    // This row expects the plain 48×48 image at ratio 1, not an enlarged copy.
    QTest::newRow("no @2x variant") << ":/icon/app/orvelcertutil-48.png" << QSize(48, 48) << false;
}

void TestUiHiDpi::labelImages()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(bool, doubled);
    QWidget window;
    window.show();
    // This confirms the scale factor took effect: at ratio 1 every later comparison would test
    // nothing.
    QCOMPARE(window.devicePixelRatioF(), 2.0);
    QLabel* label = createImageLabel(&window, path, size.width(), size.height());
    QCOMPARE(label->size(), size);
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    const QPixmap* shown = &pixmap;
    QVERIFY(shown && !shown->isNull());
    QCOMPARE(shown->devicePixelRatio(), doubled ? 2.0 : 1.0);
    // A doubled pixmap has twice the logical size in device pixels, e.g. the 22×22 logo becomes
    // 44×44 at ratio 2.
    QCOMPARE(shown->size(), doubled ? size * 2 : size);
    if (doubled) {
        const QString big = path.left(path.size() - 4) + QStringLiteral("@2x.png");
        // Both sides are converted to one format, so the comparison depends on the pixels alone
        // and not on how each image was stored.
        const QImage expected = QImage(big).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown->toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    }
}

void TestUiHiDpi::iconButtons_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("minimise") << ":/icon/orvel_icon_min_size.png";
    QTest::newRow("close") << ":/icon/orvel_icon_close.png";
    QTest::newRow("grey close") << ":/icon/orvel_icon_close_gray.png";
}

void TestUiHiDpi::iconButtons()
{
    QFETCH(QString, path);
    QWidget window;
    QPushButton* button = createIconButton(&window, path, 15);
    window.show();
    // The 15×15 size is logical; a ratio of 2 means the pixmap came from the @2x file rather than
    // from scaling the small one.
    const QPixmap drawn = button->icon().pixmap(QSize(15, 15));
    QCOMPARE(drawn.devicePixelRatio(), 2.0);
    const QImage expected = QImage(path.left(path.size() - 4) + QStringLiteral("@2x.png"))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(drawn.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

int main(int argc, char** argv)
{
    // As the program starts, on a screen scaled by 2.
    qputenv("QT_SCALE_FACTOR", "2");
    // Both attributes must be set before the QApplication is constructed to take effect.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);
    TestUiHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestUiHiDpi.moc"
