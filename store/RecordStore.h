#pragma once

#include "cert/OsslPtr.h"

#include <QString>
#include <string>

// The encrypted per-merchant operation record: keeps a merchant's private key between runs.
namespace RecordStore {

bool exists(const std::string& mchId, const std::string& mchName);
int recoverKeyPair(std::string& mchId, const std::string& mchName, PKeyPtr& keyPair);
int save(const std::string& mchId, const std::string& mchName, EVP_PKEY* keyPair);
bool remove(const std::string& mchId, const std::string& mchName);
QString recordPath(const std::string& mchId, const std::string& mchName);

// The record directory; tests point it elsewhere, an empty text restores the fixed one.
QString recordDirectory();
void setRecordDirectoryForTests(const QString& dir);

// The fixed key text of the record encryption.
extern const char* const kRecordKeyText;

// Steps after decryption: the record's JSON text -> private key of merchant mchId. 0 or
// 30026-30030; a record whose "spNo" is not mchId is damaged (30028); keyPair is set only when
// the key could be read.
int parseRecord(const std::string& json, std::string& mchId, PKeyPtr& keyPair);

int encryptRecordText(const std::string& plain, const std::string& keyText, std::string& out);
int decryptRecordText(const std::string& text, const std::string& keyText, std::string& out);
int aesEncrypt(const uint8_t* in, int inLen, uint8_t* out, int outSize, const std::string& keyText);
int aesDecrypt(const uint8_t* in, int inLen, uint8_t* out, int outSize, const std::string& keyText);

} // namespace RecordStore
