// NVTest.Describe: a test-only automation object (never installed or shipped) that lets a
// script see what a script cannot: the type, bounds and bytes of any value it got back from
// a control, and byte arrays to hand to one.
//
//   Describe(v)  the value as text, a reference to a VARIANT followed first:
//                  "EMPTY", "NULL", "I2 5", "I4 258", "R8 1.5", "BOOL -1", "BSTR AB" ...
//                  arrays: element type, then "[lb=<lower bound>,n=<count>]" per dimension,
//                  then for UI1 arrays a space and the bytes as upper-case hex:
//                  "UI1[lb=1,n=3] 0102FF", "UI1[lb=1,n=0]", "VARIANT[lb=0,n=2]"
//                  other by-reference values: "BYREF " before the referenced value's text
//  Hex(v)        only the bytes of a UI1 array as upper-case hex ("" for anything else)
//  Bytes(hex)    a VT_UI1 array (lower bound 0) of the hex text (spaces allowed); VT_EMPTY
//                for text that is not whole hex bytes
//  Length(v)     the element count of a one-dimensional array, -1 for anything else
#include <cstdio>
#include <string>

#include "nvfw/nvfw.h"

namespace {

const CLSID kDescribeClsid = {0x9bd13446, 0x733c, 0x428d, {0xac, 0x79, 0x70, 0x19, 0xba, 0x9f, 0xe3, 0x85}};

nvfw::Module g_module(nvfw::TypeLibInfo{nullptr, 0, 0});

const char* TypeName(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY: return "EMPTY";
        case VT_NULL: return "NULL";
        case VT_I1: return "I1";
        case VT_UI1: return "UI1";
        case VT_I2: return "I2";
        case VT_UI2: return "UI2";
        case VT_I4: return "I4";
        case VT_UI4: return "UI4";
        case VT_I8: return "I8";
        case VT_UI8: return "UI8";
        case VT_INT: return "INT";
        case VT_UINT: return "UINT";
        case VT_R4: return "R4";
        case VT_R8: return "R8";
        case VT_CY: return "CY";
        case VT_DATE: return "DATE";
        case VT_BSTR: return "BSTR";
        case VT_DISPATCH: return "DISPATCH";
        case VT_ERROR: return "ERROR";
        case VT_BOOL: return "BOOL";
        case VT_VARIANT: return "VARIANT";
        case VT_UNKNOWN: return "UNKNOWN";
        case VT_DECIMAL: return "DECIMAL";
        case VT_RECORD: return "RECORD";
        default: return "?";
    }
}

std::string HexOf(const BYTE* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const VARIANT* Unwrap(const VARIANT* v) {
    for (int i = 0; i < 8 && v != nullptr && V_VT(v) == (VT_BYREF | VT_VARIANT); ++i) v = V_VARIANTREF(v);
    return v;
}

// The array of a VARIANT (by value or by reference), or null.
SAFEARRAY* ArrayOf(const VARIANT* v) {
    if (v == nullptr || (V_VT(v) & VT_ARRAY) == 0) return nullptr;
    if ((V_VT(v) & VT_BYREF) != 0) return V_ARRAYREF(v) != nullptr ? *V_ARRAYREF(v) : nullptr;
    return V_ARRAY(v);
}

std::string UI1Bytes(SAFEARRAY* array) {
    if (array == nullptr || array->cDims != 1 || array->cbElements != 1) return std::string();
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return std::string();
    std::string hex = HexOf(static_cast<const BYTE*>(data), array->rgsabound[0].cElements);
    SafeArrayUnaccessData(array);
    return hex;
}

class Describe : public nvfw::AutomationObject<Describe> {
public:
    static const nvfw::Member<Describe> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return IID_IDispatch; }

    void DescribeValue(nvfw::Call& c) { c.ReturnText(Text(Unwrap(c.Variant(0)))); }

    void Hex(nvfw::Call& c) {
        const VARIANT* v = Unwrap(c.Variant(0));
        if (v != nullptr && (V_VT(v) & VT_TYPEMASK) == VT_UI1) c.ReturnText(UI1Bytes(ArrayOf(v)));
    }

    void Length(nvfw::Call& c) {
        SAFEARRAY* array = ArrayOf(Unwrap(c.Variant(0)));
        c.ReturnLong(array != nullptr && array->cDims == 1 ? static_cast<long>(array->rgsabound[0].cElements) : -1);
    }

    void Bytes(nvfw::Call& c) {
        std::string digits;
        for (char ch : c.Text(0)) {
            if (ch != ' ') digits += ch;
        }
        if (digits.size() % 2 != 0) return;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(digits.size() / 2));
        if (array == nullptr) return;
        BYTE* data = nullptr;
        SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
        for (size_t i = 0; i < digits.size() / 2; ++i) {
            unsigned value = 0;
            if (std::sscanf(digits.substr(i * 2, 2).c_str(), "%2x", &value) != 1) {
                SafeArrayUnaccessData(array);
                SafeArrayDestroy(array);
                return;
            }
            data[i] = static_cast<BYTE>(value);
        }
        SafeArrayUnaccessData(array);
        VARIANT result;
        V_VT(&result) = VT_ARRAY | VT_UI1;
        V_ARRAY(&result) = array;
        c.ReturnVariant(&result);
    }

private:
    static std::string Text(const VARIANT* v) {
        if (v == nullptr) return "NULLREF";
        const VARTYPE vt = V_VT(v);
        const VARTYPE base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
        if ((vt & VT_ARRAY) != 0) {
            SAFEARRAY* array = ArrayOf(v);
            std::string out = std::string((vt & VT_BYREF) != 0 ? "BYREF " : "") + TypeName(base);
            if (array == nullptr) return out + "[null]";
            // rgsabound holds the dimensions last to first.
            for (USHORT d = array->cDims; d > 0; --d) {
                const SAFEARRAYBOUND& b = array->rgsabound[d - 1];
                out += "[lb=" + std::to_string(b.lLbound) + ",n=" + std::to_string(b.cElements) + "]";
            }
            if (base == VT_UI1 && array->cDims == 1) {
                std::string hex = UI1Bytes(array);
                if (!hex.empty()) out += " " + hex;
            }
            return out;
        }
        if ((vt & VT_BYREF) != 0) {
            if (V_BYREF(v) == nullptr) return std::string("BYREF ") + TypeName(base) + " null";
            VARIANT value;
            VariantInit(&value);
            if (FAILED(VariantCopyInd(&value, const_cast<VARIANT*>(v)))) return "BYREF ?";
            std::string out = "BYREF " + Text(&value);
            VariantClear(&value);
            return out;
        }
        if (vt == VT_EMPTY || vt == VT_NULL) return TypeName(vt);
        VARIANT text;
        VariantInit(&text);
        std::string out = TypeName(vt);
        if (SUCCEEDED(VariantChangeTypeEx(&text, const_cast<VARIANT*>(v), 0x409, 0,
                                          VT_BSTR))) {
            out += " " + nvfw::Narrow(V_BSTR(&text), SysStringLen(V_BSTR(&text)));
        }
        VariantClear(&text);
        if (vt == VT_BOOL) out = std::string("BOOL ") + (V_BOOL(v) != VARIANT_FALSE ? "-1" : "0");
        return out;
    }
};

using K = nvfw::Kind;
const nvfw::Member<Describe> Describe::kMembers[] = {
    {L"Describe", K::Method, 's', "v", &Describe::DescribeValue, nullptr, 0},
    {L"Hex", K::Method, 's', "v", &Describe::Hex, nullptr, 0},
    {L"Bytes", K::Method, 'v', "s", &Describe::Bytes, nullptr, 0},
    {L"Length", K::Method, 'l', "v", &Describe::Length, nullptr, 0},
};
const size_t Describe::kMemberCount = sizeof(kMembers) / sizeof(kMembers[0]);

nvfw::AutomationClass<Describe> g_describeClass({&kDescribeClsid, "NVTest.Describe"});

}  // namespace
