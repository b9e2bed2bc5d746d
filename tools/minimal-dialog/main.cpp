// The yardstick for start-up time and memory: a plain Qt Widgets program that shows a
// frameless 690 x 460 dialog and quits as soon as the dialog has been painted. With the
// argument --with-text the dialog also shows one line of text, which separates the cost of
// Qt's font system (font configuration, font loading) from the rest.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {

class QuitAfterPaint : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog(nullptr, Qt::FramelessWindowHint);
    dialog.setFixedSize(690, 460);
    if (QCoreApplication::arguments().contains(QStringLiteral("--with-text")))
        (new QLabel(QStringLiteral("Merchant Platform Certificate Tool"), &dialog))->move(20, 20);
    QuitAfterPaint quitter;
    dialog.installEventFilter(&quitter);
    dialog.show();
    return app.exec();
}
