// The merchant ID and name checks of the merchant info page, driven through its fields and its
// Next button and read off what the user sees: the texts and colours of the labels beside and
// under the fields. Only input that the checks stop is sent through Next, so no key is made and
// nothing is sent.

#include "app/UiText.h"
#include "cert/CertManager.h"
#include "store/RecordStore.h"
#include "ui/OrvelDialogApplyCertInfo.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QColor kHintGrey(178, 178, 178);

// The visible labels of the page, by where they sit next to the field.
struct FieldLabels
{
    QLabel* error = nullptr; // right of the field, on its line
    QLabel* hint = nullptr; // under the field, starting where it starts
};

FieldLabels labelsOf(QLineEdit* field)
{
    FieldLabels found;
    const QRect f = field->geometry();
    const auto labels = field->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        const QRect g = label->geometry();
        if (g.top() == f.top() && g.left() > f.right())
            found.error = label;
        else if (g.left() == f.left() && g.top() > f.bottom() && (!found.hint || g.top() < found.hint->y()))
            found.hint = label;
    }
    return found;
}

QColor textColour(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

// Replaces the field's text key by key, as a user selecting it all and typing over it.
void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    // One key per character, carrying the character itself (keyClicks would drop all but Latin-1).
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QCOMPARE(field->text(), text);
}

} // namespace

class TestMerchantInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void merchantId_data();
    void merchantId();
    void merchantName_data();
    void merchantName();
    void unsafeNameRefused_data();
    void unsafeNameRefused();

private:
    QPushButton* nextButton() const;

    QTemporaryDir recordDir;
    OrvelDialogApplyCertInfo* page = nullptr;
    QLineEdit* idField = nullptr;
    QLineEdit* nameField = nullptr;
};

void TestMerchantInput::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    // Should a check let input through after all, no record lands in the fixed directory (and
    // the download, like every test's, finds no server).
    QVERIFY(recordDir.isValid());
    RecordStore::setRecordDirectoryForTests(recordDir.path());
}

void TestMerchantInput::init()
{
    // A merchant info line on the clipboard would fill the fields when the page shows.
    QApplication::clipboard()->setText(QStringLiteral("nothing to take"));
    page = new OrvelDialogApplyCertInfo(nullptr);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    const auto fields = page->findChildren<QLineEdit*>(QStringLiteral("lineEdit"));
    QCOMPARE(fields.size(), 2);
    // The ID field is the upper one.
    idField = fields[0]->y() < fields[1]->y() ? fields[0] : fields[1];
    nameField = fields[0] == idField ? fields[1] : fields[0];
    QVERIFY(labelsOf(idField).error && labelsOf(nameField).error && labelsOf(nameField).hint);
}

void TestMerchantInput::cleanup()
{
    delete page;
    page = nullptr;
    // Nothing got past the checks: no merchant taken, no request made.
    CertManager* manager = CertManager::instance();
    QVERIFY(manager->mchId.empty());
    QVERIFY(manager->csr.empty());
}

QPushButton* TestMerchantInput::nextButton() const
{
    const auto buttons = page->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->text() == uiText(3) && b->isVisible())
            return b;
    }
    return nullptr;
}

void TestMerchantInput::merchantId_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("next");
    QTest::addColumn<QString>("idError");

    const QString none;
    const QString empty = QStringLiteral("Cannot be empty");
    const QString invalid = QStringLiteral("Invalid format");
    struct Row
    {
        const char* name;
        QString typed;
        QString whileTyping;
        QString onNext;
    };
    const Row rows[] = {
        {"nothing", QString(), none, empty},
        {"blanks only", QStringLiteral("   "), empty, empty},
        {"1 digit", QStringLiteral("1"), none, invalid},
        {"7 digits", QStringLiteral("1234567"), none, invalid},
        {"8 digits", QStringLiteral("12345678"), none, none},
        {"10 digits", QStringLiteral("1234567890"), none, none},
        {"11 digits", QStringLiteral("12345678901"), invalid, invalid},
        {"a letter among 8", QStringLiteral("1234a678"), invalid, invalid},
        {"a blank among 8", QStringLiteral("1234 5678"), invalid, invalid},
        {"full-width digits", QStringLiteral("１２３４５６７８"), invalid, invalid},
        {"plus sign", QStringLiteral("+1234567"), invalid, invalid},
        {"minus sign", QStringLiteral("-12345678"), invalid, invalid},
        {"blanks around 8 digits", QStringLiteral("  12345678  "), none, none},
        {"blanks around 7 digits", QStringLiteral(" 1234567 "), none, invalid},
    };
    for (const Row& row : rows) {
        if (!row.typed.isEmpty())
            QTest::newRow(qPrintable(QStringLiteral("%1, typed").arg(row.name)))
                << row.typed << false << row.whileTyping;
        QTest::newRow(qPrintable(QStringLiteral("%1, on Next").arg(row.name))) << row.typed << true << row.onNext;
    }
}

void TestMerchantInput::merchantId()
{
    QFETCH(QString, typed);
    QFETCH(bool, next);
    QFETCH(QString, idError);

    const FieldLabels id = labelsOf(idField);
    const FieldLabels name = labelsOf(nameField);
    if (!typed.isEmpty())
        typeInto(idField, typed);
    if (next) {
        // The name is left empty, so even an accepted ID stops at the name check.
        QPushButton* button = nextButton();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(id.error->text(), idError);
    QCOMPARE(textColour(id.error), QColor(Qt::red));
    // The name is checked on Next only once the ID has passed.
    const QString nameError = next && idError.isEmpty() ? QStringLiteral("Cannot be empty") : QString();
    QCOMPARE(name.error->text(), nameError);
    QCOMPARE(name.hint->text(), uiText(21));
}

void TestMerchantInput::merchantName_data()
{
    QTest::addColumn<QStringList>("typed"); // one after the other; an empty entry erases the field
    QTest::addColumn<bool>("next");
    QTest::addColumn<QString>("nameError");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QColor>("hintColour");

    const QString rule = QStringLiteral("Merchant name must be the same as that on the business license");
    const QString tooLong = QStringLiteral("Merchant name is too long. Enter a short name.");
    const QString empty = QStringLiteral("Cannot be empty");
    const QString n64(64, QLatin1Char('n'));
    const QString n65(65, QLatin1Char('n'));
    const QColor red(Qt::red);

    QTest::newRow("1 character") << QStringList {"A"} << false << QString() << rule << kHintGrey;
    QTest::newRow("64 characters") << QStringList {n64} << false << QString() << rule << kHintGrey;
    QTest::newRow("65 characters") << QStringList {n65} << false << QString() << tooLong << red;
    QTest::newRow("65 characters, on Next") << QStringList {n65} << true << QString() << tooLong << red;
    QTest::newRow("64 Chinese characters")
        << QStringList {QString(64, QChar(0x5546))} << false << QString() << rule << kHintGrey;
    QTest::newRow("65 Chinese characters")
        << QStringList {QString(65, QChar(0x5546))} << false << QString() << tooLong << red;
    QTest::newRow("64 characters inside blanks")
        << QStringList {"   " + n64 + "   "} << false << QString() << rule << kHintGrey;
    QTest::newRow("blanks only") << QStringList {"    "} << false << empty << rule << kHintGrey;
    QTest::newRow("empty, on Next") << QStringList {} << true << empty << rule << kHintGrey;
    // Too long, then erased: both messages stand, the empty one beside the field and the
    // too-long one under it.
    QTest::newRow("empty, 65, empty") << QStringList {n65, ""} << false << empty << tooLong << red;
    QTest::newRow("65, then 64") << QStringList {n65, n64} << false << QString() << rule << kHintGrey;
    QTest::newRow("erased, then typed again")
        << QStringList {"Shop", "", "Shop"} << false << QString() << rule << kHintGrey;
}

void TestMerchantInput::merchantName()
{
    QFETCH(QStringList, typed);
    QFETCH(bool, next);
    QFETCH(QString, nameError);
    QFETCH(QString, hint);
    QFETCH(QColor, hintColour);

    const FieldLabels name = labelsOf(nameField);
    QCOMPARE(name.hint->text(), uiText(21));
    QCOMPARE(textColour(name.hint), kHintGrey);
    for (const QString& text : typed) {
        if (text.isEmpty()) {
            // Erased: the field had text, the user selects it all and deletes it.
            nameField->setFocus();
            nameField->selectAll();
            QTest::keyClick(nameField, Qt::Key_Backspace);
            QVERIFY(nameField->text().isEmpty());
        } else {
            typeInto(nameField, text);
        }
    }
    if (next) {
        // The ID passes, so Next reaches the name check and stops there.
        typeInto(idField, QStringLiteral("12345678"));
        QPushButton* button = nextButton();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(labelsOf(idField).error->text(), QString());
    }
    QCOMPARE(name.error->text(), nameError);
    QCOMPARE(textColour(name.error), QColor(Qt::red));
    QCOMPARE(name.hint->text(), hint);
    QCOMPARE(textColour(name.hint), hintColour);
    QCOMPARE(name.hint->font().pixelSize(), 12);
}

void TestMerchantInput::unsafeNameRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("escape sequence") << QStringLiteral("Shop\x1b[2J");
    QTest::newRow("line break") << QStringLiteral("Shop\nCN=other");
    QTest::newRow("DEL") << QStringLiteral("Shop\x7f");
    QTest::newRow("C1 control") << QString(QStringLiteral("Shop")) + QChar(0x9b);
    QTest::newRow("right-to-left override") << QString(QStringLiteral("Shop ")) + QChar(0x202e) + "gnp.exe";
    QTest::newRow("isolate") << QString(QStringLiteral("Shop ")) + QChar(0x2067) + "x";
    QTest::newRow("right-to-left mark") << QString(QStringLiteral("Shop")) + QChar(0x200f);
}

void TestMerchantInput::unsafeNameRefused()
{
    // As pasted: the whole text at once, past the keyboard's own filter.
    QFETCH(QString, name);
    nameField->setText(name);
    typeInto(idField, QStringLiteral("12345678"));
    QPushButton* button = nextButton();
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(labelsOf(nameField).error->text(), QStringLiteral("Invalid format"));
    QCOMPARE(CertManager::instance()->csr, std::string()); // no request made
}

QTEST_MAIN(TestMerchantInput)
#include "TestMerchantInput.moc"
