/*
 * Holds the user-visible window texts in one map keyed by id and built on first use. table owns a
 * function-local static map. uiTextTable fills that map when it finds it empty and returns a copy.
 * uiText looks up a single id through uiTextTable, so every lookup passes through the same
 * emptiness check.
 */
#include "app/UiText.h"

#include "BuildConfig.h"

namespace {
QMap<int, QString>& table()
{
    // Lives for the whole run of the program; only uiTextTable writes it, and only while it is
    // empty.
    static QMap<int, QString> texts;
    return texts;
}
} // namespace

QMap<int, QString> uiTextTable()
{
    QMap<int, QString>& texts = table();
    if (texts.isEmpty()) {
        // ORVEL_VERSION is a string literal joined to the title at compile time, so id 1 ends with
        // "V" followed by the build's version. Ids 18 and 22, and 19 and 23, hold the same words
        // under separate ids, so changing one leaves the other as it is.
        texts = {
            {1, QStringLiteral("Lumora Pay Merchant Platform Certificate Tool V" ORVEL_VERSION "")},
            {2, QStringLiteral("Back")},
            {3, QStringLiteral("Next")},
            {4, QStringLiteral("Copy")},
            {5, QStringLiteral("Copied successfully")},
            {6, QStringLiteral("Paste")},
            {7, QStringLiteral("No")},
            {8, QStringLiteral("Yes")},
            {9, QStringLiteral("Exit the program?")},
            {10, QStringLiteral("Note")},
            {11, QStringLiteral("Close")},
            {12, QStringLiteral("Certificate directory")},
            {13, QStringLiteral("Thank you for using the certificate tool")},
            {14, QStringLiteral("Request Certificate")},
            {15, QStringLiteral("Enter the merchant info and click \"Next\" to get the certificate")},
            {16, QStringLiteral("Merchant ID")},
            {17, QStringLiteral("Enter the merchant ID shown in the registration email")},
            {18, QStringLiteral("Cannot be empty")},
            {19, QStringLiteral("Invalid format")},
            {20, QStringLiteral("Merchant Name")},
            {21, QStringLiteral("Merchant name must be the same as that on the business license")},
            {22, QStringLiteral("Cannot be empty")},
            {23, QStringLiteral("Invalid format")},
            {24, QStringLiteral("Merchant name is too long. Enter a short name.")},
            {25,
             QStringLiteral("Click the \"Copy\" button on the right to copy the certificate request string to the "
                            "\"Merchant Platform\"")},
            {26, QStringLiteral("Paste the certificate string to the text box and click \"Next\"")},
            {27, QStringLiteral("Certificate string cannot be empty")},
            {28, QStringLiteral("Invalid certificate string format")},
            {29, QStringLiteral("Certificate request is successful!")},
            {30, QStringLiteral("Open the directory")},
            {31, QStringLiteral("The certificate file has been generated locally on you PC.")},
            {32, QStringLiteral("View folder.")},
            {33, QStringLiteral("Certificate Path")},
            {34, QStringLiteral("View Help")},
            {35, QStringLiteral("Enter merchant info")},
            {36, QStringLiteral("Copy request string")},
            {37, QStringLiteral("Paste certificate string")},
            {38, QStringLiteral("Generate certificate")},
            {39, QStringLiteral("Acquiring...Please wait")},
            {40, QStringLiteral("After pasting it to the \"Merchant Platform\", click \"Next\"")},
            {41, QStringLiteral("After pasting, click \"Next\" to get the certificate file and private key file.")},
            {42,
             QStringLiteral("Confirm that the request string has been pasted to the \"Merchant Platform\". After "
                            "closing the page, perform the process again.")},
            {43,
             QStringLiteral("Confirm that the certificate string has been pasted to the \"Certificate Tool\". After "
                            "closing the page, perform the process again.")},
        };
    }
    // The caller gets a copy of the map; QMap shares its data until one side changes, so returning
    // it costs little, and edits to the copy never reach the table.
    return texts;
}

QString uiText(int id)
{
    // value gives an empty, default-built QString for an id with no entry, such as 0 or 44, so the
    // caller gets no error.
    return uiTextTable().value(id);
}
