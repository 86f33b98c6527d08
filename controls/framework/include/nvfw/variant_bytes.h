// The converter between automation VARIANTs and plain byte buffers, and back to the forms
// the controls return: a one-dimensional VT_UI1 array with lower bound 1, or a BSTR.
//
// Build one from a member's argument, test IsValid, use GetData/GetLength, let it go
// before the member returns. Numbers, and buffers of up to 16 bytes built by count, need
// no heap block. An array, by value or by reference, is read in place: it stays locked
// while the converter lives, so the converter must not outlive the call. Arrays whose
// elements carry pointers (VARIANTs, BSTRs, interfaces, records) are not valid: their
// storage is process memory, not data. Every copy the converter makes of the bytes is
// wiped before it is freed (the bytes may be key material).
//
// A valid result of zero bytes has a data pointer when it comes from a buffer built by
// count, from SetBytes or from an array; it has none for VT_EMPTY, VT_NULL and a null or
// empty string (the libraries below refuse "no buffer" and accept "no bytes").
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

namespace nvfw {

// The most bytes a converter holds: the libraries below take signed 32-bit lengths.
inline constexpr uint32_t kMaxDataBytes = 0x7FFFFFFFu;

// The byte count of an array's element storage (element size times the element counts of
// all dimensions), from its bounds alone; false above kMaxDataBytes or for a null array.
bool ArrayByteCount(const SAFEARRAY* array, uint32_t* count);

// Whether the platform may follow a client's VARIANT (one that is not itself a reference
// to a VARIANT): a reference points somewhere, an array's bounds promise no more than
// kMaxDataBytes, a DECIMAL has a scale of at most 28 and a sign of 0 or
// DECIMAL_NEG. The platform's copies and conversions trust all three and crash otherwise.
bool IsSafeToFollow(const VARIANT* v);

// VariantCopyInd of a client's value (one level of VT_BYREF|VT_VARIANT followed), for a
// member that keeps the value: E_INVALIDARG, with `out` VT_EMPTY, for a value that
// IsSafeToFollow refuses.
HRESULT CopyClientValue(VARIANT* out, const VARIANT* in);

class CVariantBytes {
public:
    static constexpr uint32_t kInlineSize = 16;

    // No bytes, not valid.
    CVariantBytes();
    // A zero-filled buffer of `count` bytes for the caller to fill through GetData. The
    // count is checked: a negative one, one above kMaxDataBytes or one that cannot be
    // allocated leaves the object not valid.
    explicit CVariantBytes(int64_t count);
    // Converts the VARIANT; with keepUtf16 set strings keep their UTF-16 bytes.
    CVariantBytes(const VARIANT* source, bool keepUtf16);
    explicit CVariantBytes(const VARIANT* source) : CVariantBytes(source, false) {}
    virtual ~CVariantBytes();

    CVariantBytes(const CVariantBytes&) = delete;
    CVariantBytes& operator=(const CVariantBytes&) = delete;

    // Replaces the contents by a copy of `count` bytes (valid, not UTF-16). A failed
    // allocation leaves the object not valid and empty.
    void SetBytes(const void* bytes, uint32_t count);

    bool IsValid() const { return valid_; }
    const BYTE* GetData() const { return data_; }
    BYTE* GetData() { return data_; }
    uint32_t GetLength() const { return length_; }
    bool IsUnicode() const { return unicode_; }
    // Where the bytes lie (for tests of the storage rules).
    bool UsesInlineStore() const { return data_ == inlineStore_; }
    bool OwnsData() const { return ownsData_; }
    bool ReadsInPlace() const { return lockedArray_ != nullptr; }

    // VT_ARRAY|VT_UI1, one dimension, lower bound 1; VT_EMPTY when not valid or when the
    // array cannot be made. The caller owns the result.
    VARIANT ToByteArray() const;
    // Each byte one character (or, for UTF-16 bytes, each pair one); an empty BSTR when
    // not valid; null when it cannot be allocated. The caller owns it.
    BSTR ToBSTR() const;
    // VT_BSTR holding ToBSTR() when valid, VT_EMPTY otherwise.
    VARIANT ToVariantBSTR() const;

private:
    void Clear();
    void Convert(const VARIANT* source, bool keepUtf16);
    bool Allocate(uint32_t count);  // zeroed, inline or owned
    bool FromString(BSTR text, bool keepUtf16);
    bool FromArray(SAFEARRAY* array);  // in place, locked until Clear

    bool ownsData_ = false;
    VARIANT variant_;
    bool valid_ = false;
    uint32_t length_ = 0;
    BYTE* data_ = nullptr;
    BYTE inlineStore_[kInlineSize] = {};
    bool unicode_ = false;
    SAFEARRAY* lockedArray_ = nullptr;  // a client's array whose bytes data_ points into
};

// The same converter with strings kept as their UTF-16 bytes.
class CUnicodeVariantBytes : public CVariantBytes {
public:
    explicit CUnicodeVariantBytes(const VARIANT* source) : CVariantBytes(source, true) {}
    ~CUnicodeVariantBytes() override = default;
};

}  // namespace nvfw
