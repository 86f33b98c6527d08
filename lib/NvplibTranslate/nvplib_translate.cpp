/*
 * Gives the exception classes their text, status and release of the error object, and maps a
 * failure raised by nvplib onto them. Rethrow reads the raised failure's code and error object,
 * then hands the object to an exception by kind. An object no exception takes is freed before an
 * objectless exception is thrown.
 */
#include "nvplib_translate.h"

namespace {
// The text is static, so the returned pointer stays valid for the life of the program.
const char kUnknownText[] = "Unknown Exception";
}  // namespace

const char* NBaseException::GetText() const {
    if (error_ == nullptr) return kUnknownText;
    return NvplibErrorText(error_);
}

NBaseException::~NBaseException() {
    // A moved-from exception holds null, so each error object is freed exactly once.
    if (error_ != nullptr) FreeException(error_);
}

const char* NCommsException::GetText() const {
    // Only the low 16 bits select the text; for example a status of 0x16A82 gives the text of
    // 0x6A82.
    if (ownStatus_) return GetSW1SW2Text(static_cast<uint16_t>(status_ & 0xFFFF));
    return NBaseException::GetText();
}

int32_t NCommsException::GetStatus() const {
    if (ownStatus_) return status_;
    if (GetErrorObject() != nullptr) return NvplibErrorStatus(GetErrorObject());
    return 0x6F00;
}

namespace nvplib_translate {

void Rethrow(const NvplibException& raised) {
    ErrorObject* error = NvplibRaisedError(raised);
    // A bare throw re-raises the exception currently being handled, unchanged, which is why
    // Rethrow must run inside a catch.
    if (NvplibRaisedCode(raised) != ErrorRaiseCode || error == nullptr) throw;
    switch (NvplibErrorKind(error)) {
    case NvplibKindGeneral:
        throw NBaseException(error);
    case NvplibKindComms:
        throw NCommsException(error);
    default:
        // Nothing would own the object after this point, so it goes back to nvplib now.
        FreeException(error);
        throw NBaseException();
    }
}

}  // namespace nvplib_translate
