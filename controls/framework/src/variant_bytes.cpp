#include "nvfw/variant_bytes.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace nvfw {

namespace {

// Element types whose storage holds pointers (or structures with pointers) rather than data.
bool CarriesPointers(const SAFEARRAY* array, VARTYPE elementType) {
    const USHORT pointerFeatures = FADF_VARIANT | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_RECORD;
    if ((array->fFeatures & pointerFeatures) != 0) return true;
    switch (elementType) {
        case VT_VARIANT:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_RECORD:
            return true;
        default:
            return false;
    }
}

// Element size times the element counts of all dimensions, or false above 0xFFFFFFFF.
bool ArrayByteCount(const SAFEARRAY* array, uint32_t& count) {
    if (array->cDims == 0) {
        count = 0;
        return true;
    }
    uint64_t total = array->cbElements;
    for (USHORT d = 0; d < array->cDims; ++d) {
        total *= array->rgsabound[d].cElements;  // both factors fit 32 bits: no wrap
        if (total > 0xFFFFFFFFull) return false;
    }
    count = static_cast<uint32_t>(total);
    return true;
}

// The largest array ToByteArray will ask the platform for: some platform versions wrap
// their own size arithmetic near 4 GiB and hand back a tiny block.
constexpr uint32_t kMaxArrayBytes = 0x7FFF0000u;

}  // namespace

CVariantBytes::CVariantBytes() { VariantInit(&variant_); }

CVariantBytes::CVariantBytes(int64_t count) {
    VariantInit(&variant_);
    if (count < 0 || count > static_cast<int64_t>(0xFFFFFFFFll)) return;
    valid_ = Allocate(static_cast<uint32_t>(count));
}

CVariantBytes::CVariantBytes(const VARIANT* source, bool keepUtf16) {
    VariantInit(&variant_);
    Convert(source, keepUtf16);
    if (!valid_) Clear();
}

CVariantBytes::~CVariantBytes() { Clear(); }

void CVariantBytes::Clear() {
    if (ownsData_ && data_ != nullptr) {
        SecureZeroMemory(data_, length_);
        delete[] data_;
    } else if (data_ != nullptr && data_ != inlineStore_ && (V_VT(&variant_) & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
        // Bytes read in place from our own copy of an array.
        SecureZeroMemory(data_, length_);
    }
    if (V_VT(&variant_) == VT_BSTR && V_BSTR(&variant_) != nullptr) {
        SecureZeroMemory(V_BSTR(&variant_), SysStringByteLen(V_BSTR(&variant_)));
    }
    VariantClear(&variant_);
    SecureZeroMemory(&variant_, sizeof(variant_));
    VariantInit(&variant_);
    SecureZeroMemory(inlineStore_, sizeof(inlineStore_));
    ownsData_ = false;
    data_ = nullptr;
    length_ = 0;
    valid_ = false;
    unicode_ = false;
}

bool CVariantBytes::Allocate(uint32_t count) {
    length_ = count;
    if (count == 0) {
        data_ = nullptr;
        return true;
    }
    if (count <= kInlineSize) {
        std::memset(inlineStore_, 0, sizeof(inlineStore_));
        data_ = inlineStore_;
        return true;
    }
    data_ = new (std::nothrow) BYTE[count];
    if (data_ == nullptr) {
        length_ = 0;
        return false;
    }
    std::memset(data_, 0, count);
    ownsData_ = true;
    return true;
}

void CVariantBytes::SetBytes(const void* bytes, uint32_t count) {
    Clear();
    if (count == 0) {
        valid_ = true;
        return;
    }
    if (bytes == nullptr) return;
    data_ = new (std::nothrow) BYTE[count];
    if (data_ == nullptr) return;
    std::memcpy(data_, bytes, count);
    ownsData_ = true;
    length_ = count;
    valid_ = true;
}

bool CVariantBytes::FromString(BSTR text, bool keepUtf16) {
    if (text == nullptr) return true;  // a null BSTR is the empty string
    if (keepUtf16) {
        const UINT bytes = SysStringByteLen(text);
        if (!Allocate(bytes)) return false;
        if (bytes > 0) std::memcpy(data_, text, bytes);
        unicode_ = true;
        return true;
    }
    const UINT chars = SysStringLen(text);
    // Owned even when short: a string's bytes always live in a heap block of their own.
    if (chars == 0) return true;
    data_ = new (std::nothrow) BYTE[chars];
    if (data_ == nullptr) return false;
    ownsData_ = true;
    length_ = chars;
    for (UINT i = 0; i < chars; ++i) data_[i] = static_cast<BYTE>(text[i] & 0xFF);
    return true;
}

bool CVariantBytes::FromArray(SAFEARRAY* array, bool byReference) {
    if (array == nullptr) return false;
    VARTYPE elementType = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &elementType))) {
        // Without a recorded type only the features can tell; treat unknown as data.
        elementType = VT_UI1;
    }
    if (CarriesPointers(array, elementType)) return false;
    uint32_t count = 0;
    if (!ArrayByteCount(array, count)) return false;
    if (count == 0) return true;
    if (!byReference) {
        if (array->pvData == nullptr) return false;
        data_ = static_cast<BYTE*>(array->pvData);
        length_ = count;
        return true;
    }
    if (FAILED(SafeArrayLock(array))) return false;
    bool ok = array->pvData != nullptr;
    if (ok) {
        data_ = new (std::nothrow) BYTE[count];
        ok = data_ != nullptr;
        if (ok) {
            std::memcpy(data_, array->pvData, count);
            ownsData_ = true;
            length_ = count;
        }
    }
    SafeArrayUnlock(array);
    return ok;
}

void CVariantBytes::Convert(const VARIANT* source, bool keepUtf16) {
    if (source == nullptr) return;
    if (V_VT(source) == (VT_BYREF | VT_VARIANT)) {
        source = V_VARIANTREF(source);
        // One level only: a reference to a reference is not valid.
        if (source == nullptr || V_VT(source) == (VT_BYREF | VT_VARIANT)) return;
    }
    if (FAILED(VariantCopy(&variant_, const_cast<VARIANT*>(source)))) {
        VariantInit(&variant_);
        return;
    }
    const VARTYPE vt = V_VT(&variant_);
    BYTE* const value = reinterpret_cast<BYTE*>(&variant_) + offsetof(VARIANT, bVal);
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            valid_ = true;
            return;
        case VT_UI1:
            data_ = value, length_ = 1, valid_ = true;
            return;
        case VT_I2:
            data_ = value, length_ = 2, valid_ = true;
            return;
        case VT_I4:
        case VT_R4:
            data_ = value, length_ = 4, valid_ = true;
            return;
        case VT_R8:
            data_ = value, length_ = 8, valid_ = true;
            return;
        case VT_BYREF | VT_UI1:
        case VT_BYREF | VT_I2:
        case VT_BYREF | VT_I4:
        case VT_BYREF | VT_R4:
        case VT_BYREF | VT_R8: {
            const void* referenced = V_BYREF(&variant_);
            if (referenced == nullptr) return;
            const VARTYPE base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
            const uint32_t size = base == VT_UI1 ? 1 : base == VT_I2 ? 2 : base == VT_R8 ? 8 : 4;
            std::memcpy(inlineStore_, referenced, size);  // read once, now
            data_ = inlineStore_, length_ = size, valid_ = true;
            return;
        }
        case VT_BSTR:
            valid_ = FromString(V_BSTR(&variant_), keepUtf16);
            return;
        case VT_BYREF | VT_BSTR:
            if (V_BSTRREF(&variant_) == nullptr) return;
            valid_ = FromString(*V_BSTRREF(&variant_), keepUtf16);
            return;
        default:
            break;
    }
    if ((vt & VT_ARRAY) != 0) {
        if ((vt & VT_BYREF) != 0) {
            SAFEARRAY** reference = V_ARRAYREF(&variant_);
            if (reference == nullptr) return;
            valid_ = FromArray(*reference, true);
        } else {
            valid_ = FromArray(V_ARRAY(&variant_), false);
        }
        return;
    }
    // Any other type is not valid.
}

VARIANT CVariantBytes::ToByteArray() const {
    VARIANT out;
    VariantInit(&out);
    if (!valid_ || length_ > kMaxArrayBytes) return out;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, length_);
    if (array == nullptr) return out;
    if (length_ > 0) {
        void* target = nullptr;
        if (FAILED(SafeArrayAccessData(array, &target)) || target == nullptr) {
            SafeArrayDestroy(array);
            return out;
        }
        std::memcpy(target, data_, length_);
        SafeArrayUnaccessData(array);
    }
    V_VT(&out) = VT_ARRAY | VT_UI1;
    V_ARRAY(&out) = array;
    return out;
}

BSTR CVariantBytes::ToBSTR() const {
    if (!valid_) return SysAllocStringLen(nullptr, 0);
    const uint32_t chars = unicode_ ? length_ / 2 : length_;
    if (chars > 0x3FFFFFF0u) return nullptr;
    BSTR out = SysAllocStringLen(nullptr, chars);
    if (out == nullptr) return nullptr;
    if (unicode_) {
        if (chars > 0) std::memcpy(out, data_, static_cast<size_t>(chars) * 2);
    } else {
        for (uint32_t i = 0; i < chars; ++i) out[i] = static_cast<OLECHAR>(data_[i]);
    }
    return out;
}

VARIANT CVariantBytes::ToVariantBSTR() const {
    VARIANT out;
    VariantInit(&out);
    if (!valid_) return out;
    BSTR text = ToBSTR();
    if (text == nullptr) return out;
    V_VT(&out) = VT_BSTR;
    V_BSTR(&out) = text;
    return out;
}

}  // namespace nvfw
