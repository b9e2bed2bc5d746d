/*
 * Maps the numeric codes returned by the certificate code to English messages for display.
 * messageTable fills the static map on its first call and keeps it. errorMessage looks a code up
 * and falls back to the code's digits. Several codes share one message, so the message alone does
 * not tell which step failed.
 */
#include "cert/ErrorUtil.h"

// Empty until the first messageTable call, then shared by every caller in the process.
QMap<int, QString> ErrorUtil::table;

QMap<int, QString> ErrorUtil::messageTable()
{
    // The isEmpty test makes the fill happen once, because after the assignment the map is never
    // empty again.
    if (table.isEmpty()) {
        // Listing order does not matter, since QMap keeps its keys sorted. Pairs share a text
        // where one step has two outcomes: 10103 and 10104 are the open and write codes
        // writeImportedFiles passes for the PKCS#12 file, and 10001 and 10002 are key-generation
        // setup and generation.
        table = {
            {10001, QStringLiteral("Failed to generate key pair")},
            {10002, QStringLiteral("Failed to generate key pair")},
            {10003, QStringLiteral("The key does not exist")},
            {10004, QStringLiteral("Failed to generate CSR")},
            {10005, QStringLiteral("Failed to generate CSR")},
            {10006, QStringLiteral("Failed to generate CSR")},
            {10007, QStringLiteral("Invalid directory to save certificate,modify the path")},
            {10008, QStringLiteral("Invalid directory, no permission to read or write")},
            {10009, QStringLiteral("Wrong certificate format")},
            {10010, QStringLiteral("please click this copy button")},
            {10011, QStringLiteral("Read key pair from file failed")},
            {10012, QStringLiteral("Read key pair from file failed")},
            {10013, QStringLiteral("Read key pair from file failed")},
            {10026, QStringLiteral("Certificate does not match local keys")},
            {10027, QStringLiteral("Root certificate does not exist or is in the wrong format")},
            {10028, QStringLiteral("Root certificate does not exist or is in the wrong format")},
            {10029, QStringLiteral("Certificate does not match root certificate")},
            {10030, QStringLiteral("Certificate does not match root certificate")},
            {10100, QStringLiteral("Certificate or path is empty")},
            {10110, QStringLiteral("Certificate or path is empty")},
            {10150, QStringLiteral("Certificate or path is empty")},
            {10102, QStringLiteral("Failed to generate P12 format certificate")},
            {10103, QStringLiteral("Failed to save the P12 certificate,back to modify certificate path")},
            {10104, QStringLiteral("Failed to save the P12 certificate,back to modify certificate path")},
            {10105, QStringLiteral("Failed to save the PEM certificate,back to modify certificate path")},
            {10106, QStringLiteral("Failed to save the PEM certificate,back to modify certificate path")},
            {10113, QStringLiteral("Failed to save the PEM certificate,back to modify certificate path")},
            {10114, QStringLiteral("Failed to save the PEM certificate,back to modify certificate path")},
            {10107, QStringLiteral("Failed to save the PEM key,back to modify certificate path")},
            {10108, QStringLiteral("Failed to save the PEM key,back to modify certificate path")},
            {10115, QStringLiteral("Failed to save the PEM key,back to modify certificate path")},
            {10116, QStringLiteral("Failed to save the PEM key,back to modify certificate path")},
            {10111, QStringLiteral("Failed to save the Cer key,back to modify certificate path")},
            {10112, QStringLiteral("Failed to save the Cer key,back to modify certificate path")},
            {10151, QStringLiteral("Go to the Merchant Platform to copy the certificate string again.")},
            {20001, QStringLiteral("Failed to read file")},
            {20002, QStringLiteral("Failed to read X509 certificate")},
            {20005, QStringLiteral("Failed to read key file")},
            {20006, QStringLiteral("Failed to read key file")},
            {20011, QStringLiteral("Failed to read key from X509 certificate")},
            {20012, QStringLiteral("Failed to read key from X509 certificate")},
            {20052, QStringLiteral("Failed to read P12 certificate")},
            {20061, QStringLiteral("Failed to read key from P12 certificate, or psw is wrong")},
            {20062, QStringLiteral("Failed to read key from P12 certificate, or psw is wrong")},
            {20063, QStringLiteral("Error,please copy the correct certificate to the clipboard.")},
            {20100, QStringLiteral("Private key does not exist")},
            {20311, QStringLiteral("Private key does not exist")},
            {20101, QStringLiteral("Failed to sign")},
            {20102, QStringLiteral("Failed to Base64 encode")},
            {20315, QStringLiteral("Failed to Base64 encode")},
            {20210, QStringLiteral("Public key does not exist")},
            {20211, QStringLiteral("Failed to Base64 decode")},
            {20313, QStringLiteral("Failed to Base64 decode")},
            {20301, QStringLiteral("Failed to RSA encrypt")},
            {20310, QStringLiteral("Key does not exist")},
            {30020, QStringLiteral("Key does not exist")},
            {30021, QStringLiteral("Key does not exist")},
            {30022, QStringLiteral("Key does not exist")},
            {20330, QStringLiteral("Certificate does not exist")},
            {20331, QStringLiteral("Failed to get certificate info")},
            {20332, QStringLiteral("Failed to get certificate info")},
            {30010, QStringLiteral("Failed to save operate record")},
            {30011, QStringLiteral("Failed to save operate record")},
            {30012, QStringLiteral("Failed to save operate record")},
            {30013, QStringLiteral("Failed to save operate record")},
            {30023, QStringLiteral("Recovery failed, please try again")},
            {30029, QStringLiteral("Recovery failed, please try again")},
            {30024, QStringLiteral("Key files are damaged")},
            {30025, QStringLiteral("Key files are damaged")},
            {30026, QStringLiteral("Key files are damaged")},
            {30027, QStringLiteral("Key files are damaged")},
            {30028, QStringLiteral("Key files are damaged")},
            {30030, QStringLiteral("Key files are damaged")},
            {50001, QStringLiteral("Failed to zip certificate files,back to modify certificate path")},
            {50002, QStringLiteral("Network request timeout, copy the cert to the clipboard to move on")},
        };
    }
    // Returns the map by value; QMap is implicitly shared, so the copy only shares the data until
    // one side is modified.
    return table;
}

QString ErrorUtil::errorMessage(int code)
{
    const QMap<int, QString> messages = messageTable();
    // constFind does not insert on a miss, unlike operator[] on a non-const map.
    auto it = messages.constFind(code);
    if (it != messages.constEnd())
        return it.value();
    // An unknown code comes back as its decimal digits. The 30001 to 30003 that keyToPem returns
    // have no entry, so 30002 is shown as "30002".
    return QString::number(code);
}
