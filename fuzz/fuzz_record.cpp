// The record reader after the file: decryption, then the JSON and PEM parsing of the content.
#include "FuzzSupport.h"
#include "store/RecordStore.h"

#include <openssl/err.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Qt's JSON parser runs here. Leak stacks are recorded with full unwinding, so that the
// suppression of its known leak (tests/lsan.supp) sees Qt's frames and nothing else is hidden.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quietFuzzerLog(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* keyText = RecordStore::kRecordKeyText;

    // 1. The input as a record file's content.
    std::string plain;
    if (RecordStore::decryptRecordText(input, keyText, plain) == 0) {
        std::string id = "1900000109";
        PKeyPtr key;
        RecordStore::parseRecord(plain, id, key);
    }

    // 2. The input as the record's plaintext: the round trip keeps it up to its first NUL,
    //    and the parser sees text the fuzzer controls.
    std::string text;
    if (RecordStore::encryptRecordText(input, keyText, text) != 0)
        std::abort();
    std::string back;
    if (RecordStore::decryptRecordText(text, keyText, back) != 0 || back != std::string(input.c_str()))
        std::abort();
    std::string id = "1900000109";
    PKeyPtr key;
    const int code = RecordStore::parseRecord(back, id, key);
    if ((code == 0) != static_cast<bool>(key)
        || (code != 0 && code != 30026 && code != 30027 && code != 30028 && code != 30029 && code != 30030))
        std::abort();
    if (ERR_peek_error() != 0)
        std::abort();
    return 0;
}
