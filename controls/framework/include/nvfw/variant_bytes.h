// The converter between automation VARIANTs and plain byte buffers, and back to the forms
// the controls return: a one-dimensional VT_UI1 array with lower bound 1, or a BSTR.
//
// Build one from a member's argument, test IsValid, use GetData/GetLength, let it go
// before the member returns. Numbers, and buffers of up to 16 bytes built by count, need
// no heap block. Arrays whose elements carry pointers (VARIANTs, BSTRs, interfaces,
// records) are not valid: their storage is process memory, not data. Every copy the
// converter makes of the bytes is wiped before it is freed (the bytes may be key
// material).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

namespace nvfw {

class CVariantBytes {
public:
    static constexpr uint32_t kInlineSize = 16;

    // No bytes, not valid.
    CVariantBytes();
    // A zero-filled buffer of `count` bytes for the caller to fill through GetData. The
    // count is checked: a negative one, one above 0xFFFFFFFF or one that cannot be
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
    bool FromArray(SAFEARRAY* array, bool byReference);

    bool ownsData_ = false;
    VARIANT variant_;
    bool valid_ = false;
    uint32_t length_ = 0;
    BYTE* data_ = nullptr;
    BYTE inlineStore_[kInlineSize] = {};
    bool unicode_ = false;
};

// The same converter with strings kept as their UTF-16 bytes.
class CUnicodeVariantBytes : public CVariantBytes {
public:
    explicit CUnicodeVariantBytes(const VARIANT* source) : CVariantBytes(source, true) {}
    ~CUnicodeVariantBytes() override = default;
};

}  // namespace nvfw
