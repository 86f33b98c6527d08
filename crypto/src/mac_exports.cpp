// Exports 28 to 31: the DES MAC through a context and in one call.
#include <new>

#include "des_mac.h"
#include "nvcrypt.h"

namespace {

DesMac* NewMac(int32_t type, const uint8_t* key) {
    if (type == DES) return new (std::nothrow) DesMac(key);
    return new (std::nothrow) TripleDesMac(key);
}

}  // namespace

NVCRYPTERROR NVCRYPTAPI NVCryptDesStartCertificate(DesMac** context, int32_t type, const uint8_t* key) {
    if (key == nullptr || context == nullptr) return ERRORPARM;
    *context = nullptr;
    if (type != DES && type != DES3) return ERRORPARM;
    DesMac* mac = NewMac(type, key);
    if (mac == nullptr) return ERRORMEM;
    *context = mac;
    return NOERROR;
}

NVCRYPTERROR NVCRYPTAPI NVCryptDesUpdateCertificate(DesMac* context, const uint8_t* data, int32_t length) {
    // A negative length would walk the register backwards.
    if (context == nullptr || length < 0 || (data == nullptr && length != 0)) return ERRORPARM;
    context->MacUpdate(data, static_cast<size_t>(length));
    return NOERROR;
}

NVCRYPTERROR NVCRYPTAPI NVCryptDesEndCertificate(DesMac** context, uint8_t* mac) {
    // With a bad argument the context stays alive, so the caller loses nothing.
    if (context == nullptr || *context == nullptr || mac == nullptr) return ERRORPARM;
    uint8_t result[DesMac::kMacSize];
    (*context)->MacFinal(result);
    delete *context;  // the destructors wipe the key schedules and the register
    *context = nullptr;
    for (size_t i = 0; i < sizeof result; ++i) mac[i] = result[i];
    return NOERROR;
}

NVCRYPTERROR NVCRYPTAPI NVCryptDesCertificateOnce(int32_t type, const uint8_t* key, const uint8_t* data,
                                                  int32_t length, uint8_t* mac) {
    if (type != DES && type != DES3) return ERRORPARM;
    if (key == nullptr || mac == nullptr || length < 0 || (data == nullptr && length != 0)) return ERRORPARM;
    DesMac* m = NewMac(type, key);
    if (m == nullptr) return ERRORMEM;
    m->MacOnce(data, static_cast<size_t>(length), mac);
    delete m;
    return NOERROR;
}
