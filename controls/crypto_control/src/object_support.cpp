/*
 * Byte-array results for the automation objects: ByteResult makes a locked one-dimensional byte
 * array for the caller to fill, then either hands it to the call as the return value or destroys
 * it. ReturnBytes copies a buffer through it, and ReturnEmpty returns an empty variant.
 */
#include "object_support.h"

#include <cstring>

namespace nvcryptx {

ByteResult::ByteResult(uint32_t length) {
    // A length above kMaxResultBytes leaves array_ and data_ null.
    if (length > kMaxResultBytes) return;
    array_ = SafeArrayCreateVector(VT_UI1, 1, length);
    if (array_ == nullptr) return;
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(array_, &p))) {
        SafeArrayDestroy(array_);
        array_ = nullptr;
        return;
    }
    data_ = static_cast<uint8_t*>(p);
}

ByteResult::~ByteResult() {
    if (array_ == nullptr) return;
    SafeArrayUnaccessData(array_);
    SafeArrayDestroy(array_);
}

void ByteResult::Return(nvfw::Call& call) {
    if (array_ == nullptr) {
        ReturnEmpty(call);
        return;
    }
    SafeArrayUnaccessData(array_);
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = array_;
    // The variant now owns the array; clearing array_ keeps the destructor from destroying it.
    array_ = nullptr;
    data_ = nullptr;
    call.ReturnVariant(&v);
}

void ReturnEmpty(nvfw::Call& call) {
    VARIANT v;
    VariantInit(&v);
    call.ReturnVariant(&v);
}

void ReturnBytes(nvfw::Call& call, const uint8_t* bytes, uint32_t length, long& lastError) {
    ByteResult out(length);
    if (!out.Ok()) {
        lastError = ERRORMEM;
        ReturnEmpty(call);
        return;
    }
    if (length != 0) std::memcpy(out.Data(), bytes, length);
    out.Return(call);
}

}  // namespace nvcryptx
