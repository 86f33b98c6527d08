// What the eight crypto objects share: the LastError property, byte results as
// one-dimensional byte arrays with lower bound 1, and the wiping of key material.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nvcrypt.h"
#include "nvfw/nvfw.h"
#include "nvfw/variant_bytes.h"

namespace nvcryptx {

using nvfw::CUnicodeVariantBytes;
using nvfw::CVariantBytes;

// The largest byte result that is ever made. No result is sized from a client's number
// unchecked: SafeArrayCreateVector hands back a tiny block for a count near 2^32.
inline constexpr uint32_t kMaxResultBytes = 0x7FFFFFFF;

inline void Wipe(void* p, size_t n) { SecureZeroMemory(p, n); }

// A byte result under construction: a one-dimensional VT_UI1 array with lower bound 1 that
// the member fills in place and then hands to the caller, or frees when it is not given out.
class ByteResult {
public:
    explicit ByteResult(uint32_t length);
    ~ByteResult();
    ByteResult(const ByteResult&) = delete;
    ByteResult& operator=(const ByteResult&) = delete;

    bool Ok() const { return array_ != nullptr; }
    uint8_t* Data() { return data_; }
    // Moves the array into the call's result.
    void Return(nvfw::Call& call);

private:
    SAFEARRAY* array_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Result of a VARIANT member that has no bytes to give.
void ReturnEmpty(nvfw::Call& call);

// A byte result copied from the object's own store; ERRORMEM into lastError when the
// array cannot be made (the result is then VT_EMPTY).
void ReturnBytes(nvfw::Call& call, const uint8_t* bytes, uint32_t length, long& lastError);

// nvcrypt takes some lengths as signed 32-bit numbers.
inline bool FitsInt32(uint32_t n) { return n <= 0x7FFFFFFFu; }

// A key of one of a few sizes, wiped when the object goes.
template <uint32_t Capacity>
class KeyStore {
public:
    KeyStore() = default;
    ~KeyStore() { Wipe(bytes_, sizeof bytes_); }
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    bool IsSet() const { return length_ != 0; }
    uint32_t Length() const { return length_; }
    const uint8_t* Data() const { return bytes_; }

    // Stores the value when it converts to a size that `accepts` takes (else ERRORPARM)
    // and the key is not frozen (else ERRORNOTALLOWED); the result is the new LastError.
    template <class Accept>
    long Write(VARIANT* value, Accept accepts, bool frozen) {
        CVariantBytes key(value, false);
        if (!key.IsValid() || key.GetLength() > Capacity || !accepts(key.GetLength())) return ERRORPARM;
        if (frozen) return ERRORNOTALLOWED;
        Wipe(bytes_, sizeof bytes_);
        std::memcpy(bytes_, key.GetData(), key.GetLength());
        length_ = key.GetLength();
        return NOERROR;
    }

    // The key as a byte result, VT_EMPTY when none is set.
    void Read(nvfw::Call& call, long& lastError) const {
        if (length_ == 0)
            ReturnEmpty(call);
        else
            ReturnBytes(call, bytes_, length_, lastError);
    }

private:
    uint8_t bytes_[Capacity] = {};
    uint32_t length_ = 0;
};

// Base of every object but nvCryptTools: the plain LastError property.
template <class T>
class CryptObject : public nvfw::AutomationObject<T> {
public:
    void GetLastErrorProp(nvfw::Call& call) { call.ReturnLong(lastError_); }
    void PutLastErrorProp(nvfw::Call& call) { lastError_ = call.Long(call.Value()); }

protected:
    long lastError_ = NOERROR;
};

}  // namespace nvcryptx
