/*
 * Turns failures into result codes: reader parameter errors can be remapped, status words offset
 * from ACI_ERROR_BASE_SW, and GetText names the code.
 */
#include "aci_exception.h"

#include "aci_engine.h"
#include "nvaci.h"

NVAciException::NVAciException(int32_t code, bool translate) noexcept
    : code_(translate && code == TAL_ERROR_PARM ? ACI_ERROR_PARM : code) {}

NVAciException::NVAciException(uint32_t statusWord) noexcept
    : code_(static_cast<int32_t>(ACI_ERROR_BASE_SW + (statusWord & 0xFFFFu))) {}

const char* NVAciException::GetText() const { return nvaci::ResultText(code_); }
