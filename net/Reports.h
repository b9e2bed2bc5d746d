#pragma once

#include <QString>

// Addresses of the platform's certificate service, and the one-way usage and error reports.
namespace Reports {

// "https://" + the service host of this build (or the one set for tests).
QString platformBaseUrl();
// Points every address at another host[:port]; the tests use it for their simulator.
void setPlatformHost(const QString& hostAndPort);
QString platformHost();

QString downloadUrl(); // .../files/cert/get_mch_cert
QString eventReportUrl(int type); // .../files/cert/idkey?type=..&version=1.3&lang=en&os=win
QString errorReportUrl(int code); // .../files/cert/idkey?errorcode=..&version=1.3&lang=en&os=win
QString helpPageUrl(int step, int code); // .../files/cert/help?type=..&errorcode=..&version=1.3&lang=en&os=win

void reportEvent(int type);
void reportError(int code);

} // namespace Reports
