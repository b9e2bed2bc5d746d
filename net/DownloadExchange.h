#pragma once

#include <QByteArray>
#include <QString>
#include <string>

// The pieces of the certificate download exchange that the two requesting pages share.
namespace DownloadExchange {

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
QByteArray percentEncode(const QByteArray& bytes);

// "mch_id=<id as is>&csr=<percent(csr)>&sign=<percent(sign)>"
QByteArray buildBody(const std::string& mchId, const std::string& csr, const std::string& sign);

// The certificate in a reply body (JSON data -> mch_cert), trimmed; an empty text when the
// reply holds no usable certificate.
QString certificateFromReply(const QByteArray& body);

// Why a reply body holds no usable certificate, in a few words for a message: not JSON, the
// platform's own code and message, or what is missing.
QString replyProblem(const QByteArray& body);

} // namespace DownloadExchange
