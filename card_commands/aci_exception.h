// NVAciException: a result code of the card command interface travelling inside
// ExchangeApdu. Carries no nvplib error object.
#pragma once

#include <cstdint>

#include "nvplib_translate.h"

class NVAciException : public NBaseException {
public:
    // With translate, the reader interface's TAL_ERROR_PARM becomes ACI_ERROR_PARM.
    NVAciException(int32_t code, bool translate) noexcept;
    // ACI_ERROR_BASE_SW plus the status word's low 16 bits.
    explicit NVAciException(uint32_t statusWord) noexcept;
    NVAciException(NVAciException&& other) noexcept : NBaseException(), code_(other.code_) {}

    const char* GetText() const override;
    ~NVAciException() override = default;

    int32_t Code() const noexcept { return code_; }

private:
    int32_t code_;
};
