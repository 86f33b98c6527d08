// NAmbrelCrypt: the card handle's proxy for nvplib's session crypt object. Every call goes
// through nvplib's failure translation, so failures leave as NBaseException/NCommsException.
#pragma once

#include <cstdint>

#include "nvplib.h"

class NAmbrelCrypt {
public:
    // Takes the crypt object from nvplib; Valid() is false when nvplib gave none.
    NAmbrelCrypt() noexcept;
    virtual ~NAmbrelCrypt();
    NAmbrelCrypt(const NAmbrelCrypt&) = delete;
    NAmbrelCrypt& operator=(const NAmbrelCrypt&) = delete;

    bool Valid() const noexcept { return crypt_ != nullptr; }

    void Wrap(uint8_t* buffer, uint16_t* length);
    void Unwrap(uint8_t* buffer, uint16_t* length);
    void Reset();
    void SetKey(int32_t keyNumber, const uint8_t* key, int32_t length);
    void SetPolyA(uint32_t poly);
    void SetPolyS(uint32_t poly);
    void ReadKeyFile(const char* path);

private:
    AmbrelCryptInterface* crypt_ = nullptr;
};
