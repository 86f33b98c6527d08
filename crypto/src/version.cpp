// Export 1: the library's version.
#include "nvcrypt.h"

NVCRYPTERROR NVCRYPTAPI NVCryptGetVer(uint32_t* version) {
    if (version == nullptr) return ERRORPARM;
    *version = 0x0102;
    return NOERROR;
}
