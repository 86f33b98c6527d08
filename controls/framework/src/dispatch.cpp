// The table-driven dispatcher behind every automation object and control: argument counts,
// coercion to the declared types, property writes, the standard dispatch errors, and the
// handing of results back to the client.
#include <cstring>
#include <string>
#include <vector>

#include "nvfw/nvfw.h"
#include "nvfw/variant_bytes.h"

namespace nvfw {

namespace {

// How deep a chain of VARIANT references is followed before an argument is refused.
constexpr int kMaxReferenceDepth = 8;

VARTYPE VarTypeOf(TypeCode code) {
    switch (code) {
        case 'h': return VT_I2;
        case 'l': return VT_I4;
        case 'f': return VT_R4;
        case 'd': return VT_R8;
        case 'b': return VT_BOOL;
        case 's': return VT_BSTR;
        default: return VT_VARIANT;
    }
}

// The VARIANT that a by-reference VARIANT argument stands for (null for a broken chain).
const VARIANT* Dereference(const VARIANT* v) {
    // Follows by-reference VARIANT links until a non-reference is reached: depths 0 through 7 each
    // follow one link, so a chain of eight references resolves, while a ninth still-reference link
    // at depth 8 yields null, as does a null link anywhere along the way.
    for (int depth = 0; v != nullptr && V_VT(v) == (VT_BYREF | VT_VARIANT); ++depth) {
        if (depth == kMaxReferenceDepth) return nullptr;
        v = V_VARIANTREF(v);
    }
    return v;
}

}  // namespace

// Per-invocation record: values, texts and raw are parallel, with one entry per coerced argument
// at the same index, and the written value, if any, is appended last at valueIndex.
struct Call::Impl {
    const char* codes = "";  // argument codes, then the value's code at valueIndex
    int argCount = 0;
    int valueIndex = -1;
    std::vector<VARIANT> values;      // coerced numbers and booleans
    std::vector<std::string> texts;   // coerced strings
    std::vector<VARIANT*> raw;        // the client's own VARIANTs
    VARIANT result;
    bool hasResult = false;

    Impl() { VariantInit(&result); }
    ~Impl() {
        for (auto& v : values) VariantClear(&v);
        VariantClear(&result);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    int Count() const { return static_cast<int>(values.size()); }

    // The argument converted to vt, or VT_EMPTY when it cannot be.
    VARIANT As(int i, VARTYPE vt) const {
        VARIANT out;
        VariantInit(&out);
        if (i < 0 || i >= Count()) return out;
        const VARIANT* source = &values[static_cast<size_t>(i)];
        if (V_VT(source) == VT_EMPTY && raw[static_cast<size_t>(i)] != nullptr) {
            source = Dereference(raw[static_cast<size_t>(i)]);
            if (!IsSafeToFollow(source)) return out;
        }
        // A failed conversion can leave out half-set, so it is reset to VT_EMPTY before returning.
        if (FAILED(VariantChangeType(&out, const_cast<VARIANT*>(source), 0, vt))) VariantInit(&out);
        return out;
    }

    // Takes ownership of v's contents: any earlier result is cleared so a second Return replaces
    // the first, and v is reset so its owner can clear it without freeing what result now holds.
    void SetResult(VARIANT& v) {
        VariantClear(&result);
        result = v;
        VariantInit(&v);
        hasResult = true;
    }
};

// Holds only a reference to the record, so a Call is usable only while Dispatch's local Impl is
// alive, that is, during the run callback.
Call::Call(Impl& impl) : impl_(impl) {}

int Call::ArgCount() const { return impl_.argCount; }
int Call::Value() const { return impl_.valueIndex; }

// Each typed getter returns the type's zero when the argument is out of range or cannot be
// converted, so a zero cannot be told apart from a failure.
short Call::Short(int i) const {
    VARIANT v = impl_.As(i, VT_I2);
    return V_VT(&v) == VT_I2 ? V_I2(&v) : 0;
}
long Call::Long(int i) const {
    VARIANT v = impl_.As(i, VT_I4);
    return V_VT(&v) == VT_I4 ? V_I4(&v) : 0;
}
float Call::Single(int i) const {
    VARIANT v = impl_.As(i, VT_R4);
    return V_VT(&v) == VT_R4 ? V_R4(&v) : 0.0f;
}
double Call::Double(int i) const {
    VARIANT v = impl_.As(i, VT_R8);
    return V_VT(&v) == VT_R8 ? V_R8(&v) : 0.0;
}
bool Call::Bool(int i) const {
    VARIANT v = impl_.As(i, VT_BOOL);
    return V_VT(&v) == VT_BOOL && V_BOOL(&v) != VARIANT_FALSE;
}
// Only 's' arguments carry text; every other slot, including out-of-range indexes, gives an empty
// string.
const std::string& Call::Text(int i) const {
    static const std::string empty;
    if (i < 0 || i >= impl_.Count()) return empty;
    return impl_.texts[static_cast<size_t>(i)];
}
// Scans all arguments, the written value included; texts keep embedded NULs because their lengths
// come from SysStringLen rather than a terminator.
bool Call::AnyTextHasNul() const {
    for (const std::string& text : impl_.texts) {
        if (text.find('\0') != std::string::npos) return true;
    }
    return false;
}
// For a 'v' argument this is the client's own VARIANT; otherwise it is the coerced copy owned by
// the record.
VARIANT* Call::Variant(int i) const {
    if (i < 0 || i >= impl_.Count()) return nullptr;
    VARIANT* raw = impl_.raw[static_cast<size_t>(i)];
    return raw != nullptr ? raw : &impl_.values[static_cast<size_t>(i)];
}

namespace {
// Builds a VARIANT of type vt, lets the lambda fill the matching union member, then moves it into
// the result.
template <class Set>
void SetTyped(Call::Impl& impl, VARTYPE vt, Set set) {
    VARIANT r;
    VariantInit(&r);
    V_VT(&r) = vt;
    set(r);
    impl.SetResult(r);
}
}  // namespace

void Call::ReturnShort(short v) { SetTyped(impl_, VT_I2, [v](VARIANT& r) { V_I2(&r) = v; }); }
void Call::ReturnLong(long v) { SetTyped(impl_, VT_I4, [v](VARIANT& r) { V_I4(&r) = v; }); }
void Call::ReturnSingle(float v) { SetTyped(impl_, VT_R4, [v](VARIANT& r) { V_R4(&r) = v; }); }
void Call::ReturnDouble(double v) { SetTyped(impl_, VT_R8, [v](VARIANT& r) { V_R8(&r) = v; }); }
void Call::ReturnBool(bool v) {
    SetTyped(impl_, VT_BOOL, [v](VARIANT& r) { V_BOOL(&r) = v ? VARIANT_TRUE : VARIANT_FALSE; });
}
// The BSTR becomes owned by the record, which frees it in its destructor unless Dispatch hands it
// to the client.
void Call::ReturnBstr(BSTR owned) { SetTyped(impl_, VT_BSTR, [owned](VARIANT& r) { V_BSTR(&r) = owned; }); }
void Call::ReturnText(const std::string& text) {
    std::wstring wide = Widen(text.data(), text.size());
    // The explicit length keeps any embedded NULs from the source string.
    BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    ReturnBstr(b);
}
// A null pointer is ignored; otherwise the contents are moved out and *owned is left empty.
void Call::ReturnVariant(VARIANT* owned) {
    if (owned == nullptr) return;
    impl_.SetResult(*owned);
}

namespace detail {

// Case-insensitive comparison under the invariant locale; a null on either side never matches, not
// even another null.
bool SameName(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return false;
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// Reports a control error through EXCEPINFO and returns DISP_E_EXCEPTION, so the client reads the
// real code from scode; any scode other than CTL_E_SETNOTSUPPORTED gets the get-property text.
HRESULT RaiseControlError(HRESULT scode, EXCEPINFO* excepInfo) {
    if (excepInfo != nullptr) {
        std::memset(excepInfo, 0, sizeof(*excepInfo));
        excepInfo->scode = scode;
        excepInfo->bstrDescription =
            SysAllocString(scode == CTL_E_SETNOTSUPPORTED ? L"Can't set property" : L"Can't get property");
    }
    return DISP_E_EXCEPTION;
}

namespace {

// Coerces one client argument to its declared type into the call record.
HRESULT Coerce(Call::Impl& impl, TypeCode code, VARIANT* arg) {
    VARIANT coerced;
    VariantInit(&coerced);
    std::string text;
    VARIANT* raw = nullptr;
    // Untyped arguments are not converted: values receives an empty VARIANT and raw keeps the
    // client's pointer for later lookup.
    if (code == 'v') {
        raw = arg;
    } else {
        // Checked before the platform follows it: a null reference or a malformed DECIMAL
        // would take the host down inside the conversion.
        const VARIANT* source = Dereference(arg);
        if (!IsSafeToFollow(source)) return DISP_E_TYPEMISMATCH;
        HRESULT hr = VariantChangeType(&coerced, const_cast<VARIANT*>(source), 0, VarTypeOf(code));
        // Overflow is reported as such; every other conversion failure becomes a type mismatch.
        if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        // Strings are held as narrow text, so the BSTR is freed and the values slot stays
        // VT_EMPTY.
        if (code == 's') {
            BSTR b = V_BSTR(&coerced);
            text = Narrow(b, b != nullptr ? SysStringLen(b) : 0);
            VariantClear(&coerced);
        }
    }
    impl.values.push_back(coerced);
    impl.texts.push_back(std::move(text));
    impl.raw.push_back(raw);
    return S_OK;
}

HRESULT Dispatch(const MemberInfo& member, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr, Runner run, void* object, const void* entry) {
    if (params == nullptr) return E_INVALIDARG;
    if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;

    // A flag word carrying both get and put bits on a property is treated as a write, since put is
    // tested first; a method called only with put flags ends as not found.
    const bool get = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
    const bool put = member.kind != Kind::Method && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (member.kind == Kind::Method) {
        if (!get || !member.hasGet) return DISP_E_MEMBERNOTFOUND;
    } else if (put) {
        if (member.kind == Kind::ReadOnly) return RaiseControlError(CTL_E_SETNOTSUPPORTED, excepInfo);
        if (!member.hasPut) return DISP_E_MEMBERNOTFOUND;
    } else if (get) {
        if (member.kind == Kind::WriteOnly) return RaiseControlError(CTL_E_GETNOTSUPPORTED, excepInfo);
        if (!member.hasGet) return DISP_E_MEMBERNOTFOUND;
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }

    // Named arguments: a write takes exactly its value as DISPID_PROPERTYPUT; members have
    // no other names.
    const UINT named = params->cNamedArgs;
    const UINT expectedNamed = put ? 1u : 0u;
    for (UINT i = 0; i < named; ++i) {
        // For a write, cNamedArgs of 1 naming DISPID_PROPERTYPUT passes; a read with any named
        // argument fails at index 0.
        if (i >= expectedNamed || params->rgdispidNamedArgs[i] != DISPID_PROPERTYPUT) {
            if (argErr != nullptr) *argErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
    }
    if (named < expectedNamed) return DISP_E_PARAMNOTFOUND;

    const UINT declared = static_cast<UINT>(std::strlen(member.args));
    // For example, args "ls" on a property write needs cArgs of 3: two declared arguments plus the
    // named value.
    if (params->cArgs - named != declared) return DISP_E_BADPARAMCOUNT;

    Call::Impl impl;
    impl.argCount = static_cast<int>(declared);
    std::string codes = member.args;
    // Arguments arrive last to first after the named ones.
    for (UINT i = 0; i < declared; ++i) {
        // With cArgs 3 and two declared arguments, i = 0 reads rgvarg[2] and i = 1 reads
        // rgvarg[1], leaving rgvarg[0] for the written value.
        UINT position = params->cArgs - 1 - i;
        HRESULT hr = Coerce(impl, codes[i], &params->rgvarg[position]);
        if (FAILED(hr)) {
            if (argErr != nullptr) *argErr = position;
            return hr;
        }
    }
    if (put) {
        // The value sits after the declared arguments, so its index equals their count.
        impl.valueIndex = static_cast<int>(declared);
        HRESULT hr = Coerce(impl, member.type, &params->rgvarg[0]);
        if (FAILED(hr)) {
            if (argErr != nullptr) *argErr = 0;
            return hr;
        }
    }

    // Initialised before the handler runs, so the client's result is never left holding stale
    // contents.
    if (result != nullptr && !put) VariantInit(result);
    Call call(impl);
    run(object, entry, put, call);

    // A type code of 0 marks a member with no return value, so result is left as initialised
    // above.
    if (!put && member.type != 0 && result != nullptr) {
        VariantInit(result);
        if (impl.hasResult) {
            *result = impl.result;
            VariantInit(&impl.result);
            // A handler that answered in another type still gives the declared one.
            if (member.type != 'v' && V_VT(result) != VarTypeOf(member.type)) {
                // Converts in place; on failure the result is cleared to VT_EMPTY instead of
                // returning an error.
                HRESULT hr = VariantChangeType(result, result, 0, VarTypeOf(member.type));
                if (FAILED(hr)) VariantClear(result);
            }
        } else if (member.type != 'v') {
            // No answer given (a member that stopped early): the declared type's zero, and
            // for a string a null BSTR.
            V_VT(result) = VarTypeOf(member.type);
            V_R8(result) = 0;  // clears the widest union member, the BSTR pointer included
        }
    }
    return S_OK;
}

}  // namespace

HRESULT InvokeMember(const MemberInfo& member, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excepInfo, UINT* argErr, Runner run, void* object, const void* entry) {
    // Keeps C++ exceptions from escaping through the COM boundary; the local record's destructor
    // still frees any coerced values during unwinding.
    try {
        return Dispatch(member, flags, params, result, excepInfo, argErr, run, object, entry);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// DispatchBase

DispatchBase::DispatchBase() { Module::Instance().ObjectCreated(); }
DispatchBase::~DispatchBase() { Module::Instance().ObjectDestroyed(); }

HRESULT STDMETHODCALLTYPE DispatchBase::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    // All three IIDs hand back the same IDispatch pointer, counted once per successful query.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DispatchIid()) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DispatchBase::AddRef() { return ++refs_; }

// The object deletes itself when the count reaches zero; the returned count is read before
// deletion, so no member is touched afterwards.
ULONG STDMETHODCALLTYPE DispatchBase::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE DispatchBase::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = Module::Instance().TypeLib().libId != nullptr ? 1 : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DispatchBase::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) {
    return detail::DispatchTypeInfo(&DispatchIid(), index, lcid, out);
}

namespace detail {

HRESULT DispatchTypeInfo(const IID* dispIid, UINT index, LCID lcid, ITypeInfo** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (dispIid == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    try {
        return Module::Instance().LoadTypeInfo(*dispIid, lcid, out);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace detail

}  // namespace nvfw
