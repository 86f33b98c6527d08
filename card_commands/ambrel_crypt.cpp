/*
 * Wraps nvplib's session crypt object. Each method forwards one nvplib call through NvplibCall,
 * which carries nvplib failures out as exceptions. The destructor frees the object only when the
 * constructor obtained one.
 */
#include "ambrel_crypt.h"

#include "nvplib_translate.h"

// Any failure in creating the object is caught to honour noexcept, and leaves crypt_ null so that
// Valid() reports it.
NAmbrelCrypt::NAmbrelCrypt() noexcept {
    try {
        crypt_ = NvplibCall([] { return CreateAmbrelCrypt(); });
    } catch (...) {
        crypt_ = nullptr;
    }
}

NAmbrelCrypt::~NAmbrelCrypt() {
    if (crypt_ != nullptr) FreeAmbrelCrypt(crypt_);
}

void NAmbrelCrypt::Wrap(uint8_t* buffer, uint16_t* length) {
    NvplibCall([&] { NvplibCryptWrap(crypt_, buffer, length); });
}

void NAmbrelCrypt::Unwrap(uint8_t* buffer, uint16_t* length) {
    NvplibCall([&] { NvplibCryptUnwrap(crypt_, buffer, length); });
}

void NAmbrelCrypt::Reset() {
    NvplibCall([&] { NvplibCryptReset(crypt_); });
}

void NAmbrelCrypt::SetKey(int32_t keyNumber, const uint8_t* key, int32_t length) {
    NvplibCall([&] { NvplibCryptSetKey(crypt_, keyNumber, key, length); });
}

void NAmbrelCrypt::SetPolyA(uint32_t poly) {
    NvplibCall([&] { NvplibCryptSetPolyA(crypt_, poly); });
}

void NAmbrelCrypt::SetPolyS(uint32_t poly) {
    NvplibCall([&] { NvplibCryptSetPolyS(crypt_, poly); });
}

void NAmbrelCrypt::ReadKeyFile(const char* path) {
    NvplibCall([&] { NvplibCryptReadKeyFile(crypt_, path, 1); });
}
