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

// The largest array ToByteArray will ask the platform for: some platform versions wrap
// their own size arithmetic near 4 GiB and hand back a tiny block.
constexpr uint32_t kMaxArrayBytes = 0x7FFF0000u;

// A DECIMAL the platform's conversions can take: scale 0 to 28, sign 0 or negative.
bool IsWellFormedDecimal(const DECIMAL& d) { return d.scale <= 28 && (d.sign == 0 || d.sign == DECIMAL_NEG); }

}  // namespace

bool ArrayByteCount(const SAFEARRAY* array, uint32_t* count) {
    if (array == nullptr || count == nullptr) return false;
    uint64_t total = array->cDims == 0 ? 0 : array->cbElements;
    for (USHORT d = 0; d < array->cDims; ++d) {
        total *= array->rgsabound[d].cElements;  // both factors fit 32 bits: no wrap
        if (total > kMaxDataBytes) return false;
    }
    *count = static_cast<uint32_t>(total);
    return true;
}

bool IsSafeToFollow(const VARIANT* v) {
    if (v == nullptr) return false;
    const VARTYPE vt = V_VT(v);
    if ((vt & VT_BYREF) != 0) {
        if (V_BYREF(v) == nullptr) return false;
        if (vt == (VT_BYREF | VT_VARIANT)) return false;  // a chain: follow it with Dereference first
        if ((vt & VT_ARRAY) != 0) {
            uint32_t bytes = 0;
            SAFEARRAY* array = *V_ARRAYREF(v);
            return array == nullptr || ArrayByteCount(array, &bytes);
        }
        if ((vt & VT_TYPEMASK) == VT_DECIMAL) return IsWellFormedDecimal(*V_DECIMALREF(v));
        return true;
    }
    if ((vt & VT_ARRAY) != 0) {
        uint32_t bytes = 0;
        return V_ARRAY(v) == nullptr || ArrayByteCount(V_ARRAY(v), &bytes);
    }
    if (vt == VT_DECIMAL) return IsWellFormedDecimal(V_DECIMAL(v));
    return true;
}

HRESULT CopyClientValue(VARIANT* out, const VARIANT* in) {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    if (in == nullptr) return E_INVALIDARG;
    // One level of VARIANT reference, as a script passes its variables; then the value
    // itself, whose own reference must point somewhere before the copy follows it.
    const VARIANT* value = in;
    if (V_VT(value) == (VT_BYREF | VT_VARIANT)) {
        value = V_VARIANTREF(value);
        if (value == nullptr) return E_INVALIDARG;
    }
    if (!IsSafeToFollow(value)) return E_INVALIDARG;
    HRESULT hr = VariantCopyInd(out, const_cast<VARIANT*>(value));
    if (FAILED(hr)) VariantInit(out);
    return hr;
}

CVariantBytes::CVariantBytes() { VariantInit(&variant_); }

CVariantBytes::CVariantBytes(int64_t count) {
    VariantInit(&variant_);
    if (count < 0 || count > static_cast<int64_t>(kMaxDataBytes)) return;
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
    }
    // The client's own array: released, never wiped (the bytes are the client's).
    if (lockedArray_ != nullptr) SafeArrayUnlock(lockedArray_);
    lockedArray_ = nullptr;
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
    // Even an empty buffer has somewhere to point: the libraries tell "no buffer" from
    // "no bytes" by the pointer.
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
        data_ = inlineStore_;
        valid_ = true;
        return;
    }
    if (bytes == nullptr || count > kMaxDataBytes) return;
    data_ = new (std::nothrow) BYTE[count];
    if (data_ == nullptr) return;
    std::memcpy(data_, bytes, count);
    ownsData_ = true;
    length_ = count;
    valid_ = true;
}

bool CVariantBytes::FromString(BSTR text, bool keepUtf16) {
    // A null or empty string gives no bytes and no buffer: the libraries refuse a seed or
    // a name of nothing.
    if (text == nullptr) return true;
    unicode_ = keepUtf16;
    const UINT bytes = SysStringByteLen(text);
    const UINT count = keepUtf16 ? bytes : bytes / 2;
    if (count == 0) return true;
    if (count > kMaxDataBytes) return false;
    // Owned even when short: a string's bytes always live in a heap block of their own.
    data_ = new (std::nothrow) BYTE[count];
    if (data_ == nullptr) return false;
    ownsData_ = true;
    length_ = count;
    if (keepUtf16) {
        std::memcpy(data_, text, count);
    } else {
        for (UINT i = 0; i < count; ++i) data_[i] = static_cast<BYTE>(text[i] & 0xFF);
    }
    return true;
}

bool CVariantBytes::FromArray(SAFEARRAY* array) {
    if (array == nullptr) return false;
    VARTYPE elementType = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &elementType))) {
        // Without a recorded type only the features can tell; treat unknown as data.
        elementType = VT_UI1;
    }
    if (CarriesPointers(array, elementType)) return false;
    // The count comes from the bounds, before anything is read: an array whose bounds
    // promise more than its block holds must not be read at all.
    uint32_t count = 0;
    if (!ArrayByteCount(array, &count)) return false;
    // Read in place for the converter's life (the length of one call); the lock keeps the
    // client from freeing or resizing the array meanwhile.
    if (FAILED(SafeArrayLock(array))) return false;
    lockedArray_ = array;
    if (count == 0) {
        data_ = inlineStore_;
        return true;
    }
    if (array->pvData == nullptr) return false;
    data_ = static_cast<BYTE*>(array->pvData);
    length_ = count;
    return true;
}

void CVariantBytes::Convert(const VARIANT* source, bool keepUtf16) {
    if (source == nullptr) return;
    if (V_VT(source) == (VT_BYREF | VT_VARIANT)) {
        source = V_VARIANTREF(source);
        // One level only: a reference to a reference is not valid.
        if (source == nullptr || V_VT(source) == (VT_BYREF | VT_VARIANT)) return;
    }
    const VARTYPE vt = V_VT(source);
    BYTE* const value = reinterpret_cast<BYTE*>(&variant_) + offsetof(VARIANT, bVal);
    const auto keepNumber = [&](uint32_t size) {
        // A number owns nothing: its bits are all there is to copy.
        V_VT(&variant_) = vt;
        std::memcpy(value, reinterpret_cast<const BYTE*>(source) + offsetof(VARIANT, bVal), size);
        data_ = value, length_ = size, valid_ = true;
    };
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            valid_ = true;
            return;
        case VT_UI1:
            return keepNumber(1);
        case VT_I2:
            return keepNumber(2);
        case VT_I4:
        case VT_R4:
            return keepNumber(4);
        case VT_R8:
            return keepNumber(8);
        case VT_BYREF | VT_UI1:
        case VT_BYREF | VT_I2:
        case VT_BYREF | VT_I4:
        case VT_BYREF | VT_R4:
        case VT_BYREF | VT_R8: {
            const void* referenced = V_BYREF(source);
            if (referenced == nullptr) return;
            const VARTYPE base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
            const uint32_t size = base == VT_UI1 ? 1 : base == VT_I2 ? 2 : base == VT_R8 ? 8 : 4;
            std::memcpy(inlineStore_, referenced, size);  // read once, now
            data_ = inlineStore_, length_ = size, valid_ = true;
            return;
        }
        case VT_BSTR:
            valid_ = FromString(V_BSTR(source), keepUtf16);
            return;
        case VT_BYREF | VT_BSTR:
            if (V_BSTRREF(source) == nullptr) return;
            valid_ = FromString(*V_BSTRREF(source), keepUtf16);
            return;
        default:
            break;
    }
    if ((vt & VT_ARRAY) != 0) {
        if ((vt & VT_BYREF) != 0) {
            SAFEARRAY** reference = V_ARRAYREF(source);
            if (reference == nullptr) return;
            valid_ = FromArray(*reference);
        } else {
            valid_ = FromArray(V_ARRAY(source));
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
