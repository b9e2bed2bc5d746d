#include <QtTest>
class TestUiBoxes : public QObject
{
    Q_OBJECT
};
QTEST_MAIN(TestUiBoxes)
#include "TestUiBoxes.moc"
