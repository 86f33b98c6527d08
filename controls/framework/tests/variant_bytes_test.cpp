// The VARIANT byte converter against the real OLE Automation of the platform: a table of
// argument forms (numbers, strings, arrays, references, null references, pointer-carrying
// arrays, sizes beyond 32 bits) and the way back to byte arrays and BSTRs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nvfw/variant_bytes.h"
#include "wrapped_array.h"

namespace {

using nvfw::CUnicodeVariantBytes;
using nvfw::CVariantBytes;

// Writes each byte as two uppercase hex digits, high half first: 0xAB gives "AB". A length of 0
// gives "", which is how the table spells cases that yield no bytes.
std::string Hex(const BYTE* data, uint32_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// With GetLength() at 0 the loop never reads GetData(), so a converter holding a null pointer also
// gives "".
std::string Hex(const CVariantBytes& b) { return Hex(b.GetData(), b.GetLength()); }

// Builds a one-dimensional VT_UI1 SAFEARRAY holding these bytes, counted from lowerBound. The
// caller owns the result, either directly or by handing it to a VARIANT or to Arg::array.
SAFEARRAY* ByteVector(const std::vector<BYTE>& bytes, LONG lowerBound = 0) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(bytes.size()));
    // An empty vector still gets a real array with zero elements. The "empty ui1 array" case and
    // the zero-byte test need this non-null array.
    if (!bytes.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(a, &data);
        memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(a);
    }
    return a;
}

// A VARIANT over *array, by value or by reference; it owns nothing.
VARIANT ArrayArgument(SAFEARRAY** array, bool byReference) {
    // v is not initialised, because each branch sets both the type and the one field that type
    // reads. In the by-reference form, *array must outlive v, and the caller still destroys the
    // array.
    VARIANT v;
    if (byReference) {
        V_VT(&v) = VT_BYREF | VT_ARRAY | VT_UI1;
        V_ARRAYREF(&v) = array;
    } else {
        V_VT(&v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&v) = *array;
    }
    return v;
}

// Owns what a case builds: the VARIANT handed to the converter and anything it refers to.
struct Arg {
    // The argument handed to the converter.
    VARIANT v;
    // The VARIANT that VT_BYREF | VT_VARIANT cases point v at.
    VARIANT inner;
    // Storage that by-reference array cases point at. It is destroyed here because v only refers
    // to it.
    SAFEARRAY* array = nullptr;
    // The BSTR that by-reference string cases point at. It is freed here, not through v.
    BSTR text = nullptr;
    // Scalar targets of the by-reference cases. They live as long as the Arg, so they outlast the
    // converter built in the same loop iteration.
    SHORT i2 = 0;
    LONG i4 = 0;
    BYTE ui1 = 0;
    float r4 = 0;
    double r8 = 0;
    // Both VARIANTs start as VT_EMPTY. The destructor can then clear them even in cases such as
    // "empty" that never touch them.
    Arg() {
        VariantInit(&v);
        VariantInit(&inner);
    }
    ~Arg() {
        // A by-reference v points only at this Arg's own fields, which are released below. Only a
        // by-value v owns its BSTR or SAFEARRAY and is cleared.
        if ((V_VT(&v) & VT_BYREF) == 0) VariantClear(&v);
        // VariantClear frees nothing that a VT_BYREF variant refers to. So an inner that points at
        // text, or at itself, is released without touching its target, while a by-value inner such
        // as the VARIANT array is destroyed.
        VariantClear(&inner);
        if (array != nullptr) SafeArrayDestroy(array);
        // SysFreeString accepts null, which covers every case that never set text.
        SysFreeString(text);
    }
    // By-reference cases store addresses of this object's own fields. A copy would point into the
    // original and free the same storage twice.
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
};

// One table row. keepUtf16 is passed as the converter's second argument, valid is the expected
// IsValid(), and hex is the expected Hex() of the result.
struct Case {
    const char* name;
    std::function<void(Arg&)> build;
    bool keepUtf16;
    bool valid;
    const char* hex;
};

// Sets only the type tag and leaves the value zero from VariantInit. This is enough for types that
// are expected to be refused whatever their value.
void Scalar(Arg& a, VARTYPE vt) { V_VT(&a.v) = vt; }

const std::vector<Case>& Cases() {
    // Scalars come out least significant byte first. For example, 258 = 0x00000102 gives
    // "02010000", 1.0f = 0x3F800000 gives "0000803F", and 1.0 = 0x3FF0000000000000 gives
    // "000000000000F03F". Narrowing keeps each character's low byte, so U+20AC gives "AC". "ABC"
    // allocated with byte length 3 has SysStringLen 1, so only "41" comes out.
    static const std::vector<Case> cases = {
        {"empty", [](Arg&) {}, false, true, ""},
        {"null", [](Arg& a) { V_VT(&a.v) = VT_NULL; }, false, true, ""},
        {"ui1", [](Arg& a) { V_VT(&a.v) = VT_UI1; V_UI1(&a.v) = 0xAB; }, false, true, "AB"},
        {"i2 least significant first", [](Arg& a) { V_VT(&a.v) = VT_I2; V_I2(&a.v) = 0x0102; }, false, true, "0201"},
        {"i4 258", [](Arg& a) { V_VT(&a.v) = VT_I4; V_I4(&a.v) = 258; }, false, true, "02010000"},
        {"r4", [](Arg& a) { V_VT(&a.v) = VT_R4; V_R4(&a.v) = 1.0f; }, false, true, "0000803F"},
        {"r8", [](Arg& a) { V_VT(&a.v) = VT_R8; V_R8(&a.v) = 1.0; }, false, true, "000000000000F03F"},
        {"bool", [](Arg& a) { V_VT(&a.v) = VT_BOOL; V_BOOL(&a.v) = VARIANT_TRUE; }, false, false, ""},
        {"cy", [](Arg& a) { Scalar(a, VT_CY); }, false, false, ""},
        {"date", [](Arg& a) { Scalar(a, VT_DATE); }, false, false, ""},
        {"error", [](Arg& a) { Scalar(a, VT_ERROR); }, false, false, ""},
        {"i1", [](Arg& a) { Scalar(a, VT_I1); }, false, false, ""},
        {"ui2", [](Arg& a) { Scalar(a, VT_UI2); }, false, false, ""},
        {"ui4", [](Arg& a) { Scalar(a, VT_UI4); }, false, false, ""},
        {"null dispatch", [](Arg& a) { V_VT(&a.v) = VT_DISPATCH; V_DISPATCH(&a.v) = nullptr; }, false, false, ""},
        {"null unknown", [](Arg& a) { V_VT(&a.v) = VT_UNKNOWN; V_UNKNOWN(&a.v) = nullptr; }, false, false, ""},
        // Strings
        {"bstr narrowed", [](Arg& a) { V_VT(&a.v) = VT_BSTR; V_BSTR(&a.v) = SysAllocString(L"AB"); }, false, true, "4142"},
        {"bstr utf-16", [](Arg& a) { V_VT(&a.v) = VT_BSTR; V_BSTR(&a.v) = SysAllocString(L"AB"); }, true, true, "41004200"},
        {"bstr euro narrowed", [](Arg& a) { V_VT(&a.v) = VT_BSTR; V_BSTR(&a.v) = SysAllocString(L"\x20AC"); }, false, true, "AC"},
        {"bstr empty", [](Arg& a) { V_VT(&a.v) = VT_BSTR; V_BSTR(&a.v) = SysAllocString(L""); }, false, true, ""},
        {"bstr null", [](Arg& a) { V_VT(&a.v) = VT_BSTR; V_BSTR(&a.v) = nullptr; }, false, true, ""},
        {"bstr null utf-16", [](Arg& a) { V_VT(&a.v) = VT_BSTR; V_BSTR(&a.v) = nullptr; }, true, true, ""},
        {"bstr odd byte length",
         [](Arg& a) { V_VT(&a.v) = VT_BSTR; V_BSTR(&a.v) = SysAllocStringByteLen("ABC", 3); }, false, true, "41"},
        // References
        {"byref bstr", [](Arg& a) { a.text = SysAllocString(L"AB"); V_VT(&a.v) = VT_BYREF | VT_BSTR; V_BSTRREF(&a.v) = &a.text; }, false, true, "4142"},
        {"byref null bstr", [](Arg& a) { V_VT(&a.v) = VT_BYREF | VT_BSTR; V_BSTRREF(&a.v) = &a.text; }, false, true, ""},
        {"byref bstr null reference", [](Arg& a) { V_VT(&a.v) = VT_BYREF | VT_BSTR; V_BSTRREF(&a.v) = nullptr; }, false, false, ""},
        {"byref ui1", [](Arg& a) { a.ui1 = 7; V_VT(&a.v) = VT_BYREF | VT_UI1; V_UI1REF(&a.v) = &a.ui1; }, false, true, "07"},
        {"byref i4", [](Arg& a) { a.i4 = 258; V_VT(&a.v) = VT_BYREF | VT_I4; V_I4REF(&a.v) = &a.i4; }, false, true, "02010000"},
        {"byref r4", [](Arg& a) { a.r4 = 1.0f; V_VT(&a.v) = VT_BYREF | VT_R4; V_R4REF(&a.v) = &a.r4; }, false, true, "0000803F"},
        {"byref r8", [](Arg& a) { a.r8 = 1.0; V_VT(&a.v) = VT_BYREF | VT_R8; V_R8REF(&a.v) = &a.r8; }, false, true, "000000000000F03F"},
        {"byref i2 null reference", [](Arg& a) { V_VT(&a.v) = VT_BYREF | VT_I2; V_I2REF(&a.v) = nullptr; }, false, false, ""},
        {"byref bool", [](Arg& a) { V_VT(&a.v) = VT_BYREF | VT_BOOL; V_BOOLREF(&a.v) = reinterpret_cast<VARIANT_BOOL*>(&a.i2); }, false, false, ""},
        {"byref variant holding i4",
         [](Arg& a) {
             // inner holds the value and v only refers to it. The expected bytes match the plain
             // i4 case, so one VARIANT reference is followed.
             V_VT(&a.inner) = VT_I4;
             V_I4(&a.inner) = 258;
             V_VT(&a.v) = VT_BYREF | VT_VARIANT;
             V_VARIANTREF(&a.v) = &a.inner;
         }, false, true, "02010000"},
        {"byref variant holding a byref bstr (as scripts pass)",
         [](Arg& a) {
             // Two levels: a VARIANT reference to a by-reference BSTR. It still yields the
             // string's bytes.
             a.text = SysAllocString(L"AB");
             V_VT(&a.inner) = VT_BYREF | VT_BSTR;
             V_BSTRREF(&a.inner) = &a.text;
             V_VT(&a.v) = VT_BYREF | VT_VARIANT;
             V_VARIANTREF(&a.v) = &a.inner;
         }, false, true, "4142"},
        {"byref variant null reference", [](Arg& a) { V_VT(&a.v) = VT_BYREF | VT_VARIANT; V_VARIANTREF(&a.v) = nullptr; }, false, false, ""},
        {"reference to a reference",
         [](Arg& a) {
             // inner refers to itself, so following references never reaches a value. The row
             // expects refusal, and the test can only finish if the converter stops rather than
             // loops.
             V_VT(&a.inner) = VT_BYREF | VT_VARIANT;
             V_VARIANTREF(&a.inner) = &a.inner;
             V_VT(&a.v) = VT_BYREF | VT_VARIANT;
             V_VARIANTREF(&a.v) = &a.inner;
         }, false, false, ""},
        // Arrays
        {"ui1 array", [](Arg& a) { V_VT(&a.v) = VT_ARRAY | VT_UI1; V_ARRAY(&a.v) = ByteVector({1, 2, 3}); }, false, true, "010203"},
        {"empty ui1 array", [](Arg& a) { V_VT(&a.v) = VT_ARRAY | VT_UI1; V_ARRAY(&a.v) = ByteVector({}); }, false, true, ""},
        {"ui1 array 2 by 3",
         [](Arg& a) {
             // Each bound is {cElements, lLbound}: 2 elements from 0 and 3 from 1, so 6 bytes in
             // all. They are filled 1 to 6 in storage order and expected back in that order.
             SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 1}};
             SAFEARRAY* s = SafeArrayCreate(VT_UI1, 2, bounds);
             BYTE* data = nullptr;
             SafeArrayAccessData(s, reinterpret_cast<void**>(&data));
             for (int i = 0; i < 6; ++i) data[i] = static_cast<BYTE>(i + 1);
             SafeArrayUnaccessData(s);
             V_VT(&a.v) = VT_ARRAY | VT_UI1;
             V_ARRAY(&a.v) = s;
         }, false, true, "010203040506"},
        {"i4 array",
         [](Arg& a) {
             // Two LONGs give their raw storage, 4 bytes each, least significant first. So
             // non-byte element arrays are taken as bytes too.
             SAFEARRAY* s = SafeArrayCreateVector(VT_I4, 0, 2);
             LONG* data = nullptr;
             SafeArrayAccessData(s, reinterpret_cast<void**>(&data));
             data[0] = 1, data[1] = 2;
             SafeArrayUnaccessData(s);
             V_VT(&a.v) = VT_ARRAY | VT_I4;
             V_ARRAY(&a.v) = s;
         }, false, true, "0100000002000000"},
        {"byref ui1 array",
         [](Arg& a) { a.array = ByteVector({9, 8}, 1); V_VT(&a.v) = VT_BYREF | VT_ARRAY | VT_UI1; V_ARRAYREF(&a.v) = &a.array; }, false, true, "0908"},
        {"byref array null reference", [](Arg& a) { V_VT(&a.v) = VT_BYREF | VT_ARRAY | VT_UI1; V_ARRAYREF(&a.v) = nullptr; }, false, false, ""},
        {"byref null array", [](Arg& a) { V_VT(&a.v) = VT_BYREF | VT_ARRAY | VT_UI1; V_ARRAYREF(&a.v) = &a.array; }, false, false, ""},
        {"null array", [](Arg& a) { V_VT(&a.v) = VT_ARRAY | VT_UI1; V_ARRAY(&a.v) = nullptr; }, false, false, ""},
        // Arrays whose storage is pointers: never bytes
        {"variant array",
         [](Arg& a) { V_VT(&a.v) = VT_ARRAY | VT_VARIANT; V_ARRAY(&a.v) = SafeArrayCreateVector(VT_VARIANT, 0, 2); }, false, false, ""},
        {"bstr array",
         [](Arg& a) { V_VT(&a.v) = VT_ARRAY | VT_BSTR; V_ARRAY(&a.v) = SafeArrayCreateVector(VT_BSTR, 0, 2); }, false, false, ""},
        {"dispatch array",
         [](Arg& a) { V_VT(&a.v) = VT_ARRAY | VT_DISPATCH; V_ARRAY(&a.v) = SafeArrayCreateVector(VT_DISPATCH, 0, 1); }, false, false, ""},
        {"unknown array",
         [](Arg& a) { V_VT(&a.v) = VT_ARRAY | VT_UNKNOWN; V_ARRAY(&a.v) = SafeArrayCreateVector(VT_UNKNOWN, 0, 1); }, false, false, ""},
        {"byref variant array",
         [](Arg& a) { a.array = SafeArrayCreateVector(VT_VARIANT, 0, 2); V_VT(&a.v) = VT_BYREF | VT_ARRAY | VT_VARIANT; V_ARRAYREF(&a.v) = &a.array; }, false, false, ""},
        {"variant array as scripts pass it",
         [](Arg& a) {
             // The VARIANT array sits inside inner, which ~Arg clears, and v refers to it. It is
             // refused just as the direct variant array is.
             V_VT(&a.inner) = VT_ARRAY | VT_VARIANT;
             V_ARRAY(&a.inner) = SafeArrayCreateVector(VT_VARIANT, 0, 3);
             V_VT(&a.v) = VT_BYREF | VT_VARIANT;
             V_VARIANTREF(&a.v) = &a.inner;
         }, false, false, ""},
    };
    return cases;
}

// Arg is declared before the converter, so the converter is destroyed first in each iteration.
// This matters because arrays stay locked while a converter lives, and destroying a locked array
// fails.
TEST(VariantBytes, TableOfArgumentForms) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Arg arg;
        c.build(arg);
        CVariantBytes bytes(&arg.v, c.keepUtf16);
        EXPECT_EQ(bytes.IsValid(), c.valid);
        EXPECT_EQ(Hex(bytes), c.hex);
        // A refused argument must also report length 0, not just produce empty hex.
        if (!c.valid) {
            EXPECT_EQ(bytes.GetLength(), 0u);
        }
    }
}

TEST(VariantBytes, NullSourceIsNotValid) {
    // The cast selects the const VARIANT* constructor for a null source.
    CVariantBytes bytes(static_cast<const VARIANT*>(nullptr));
    EXPECT_FALSE(bytes.IsValid());
}

// An array whose features say BSTR elements is refused whatever its recorded type.
TEST(VariantBytes, PointerFeaturesRefusedWhateverTheType) {
    // Each flag is ORed onto an ordinary 8-byte VT_UI1 array whose type tag still says bytes.
    for (USHORT feature : {FADF_VARIANT, FADF_BSTR, FADF_UNKNOWN, FADF_DISPATCH, FADF_RECORD}) {
        SAFEARRAY* a = ByteVector({1, 2, 3, 4, 5, 6, 7, 8});
        // SafeArrayDestroy frees elements according to fFeatures. The original flags are therefore
        // put back before the array is destroyed.
        const USHORT saved = a->fFeatures;
        a->fFeatures = static_cast<USHORT>(saved | feature);
        VARIANT v;
        V_VT(&v) = VT_BYREF | VT_ARRAY | VT_UI1;
        V_ARRAYREF(&v) = &a;
        {
            CVariantBytes bytes(&v);
            EXPECT_FALSE(bytes.IsValid()) << std::hex << feature;
        }
        a->fFeatures = saved;
        SafeArrayDestroy(a);
    }
}

// Element size times count is taken in 64 bits: sizes of 4 GiB and more are not valid,
// including those that a 32-bit product would wrap to a small number.
TEST(VariantBytes, SizeAbove32BitsIsNotValid) {
    struct Shape {
        VARTYPE vt;
        ULONG first, second;
    } shapes[] = {
        {VT_UI1, 0x10000, 0x10000},  // 2^32: wraps to 0
        {VT_UI1, 0x10001, 0x10000},  // wraps to 64 KiB
        {VT_R8, 0x8000, 0x10000},    // 8 * 2^31
    };
    for (const Shape& s : shapes) {
        SAFEARRAY* a = nullptr;
        // Only a descriptor is allocated, with cbElements taken from vt (1 or 8). The counts are
        // then written straight into rgsabound with no data block behind them.
        ASSERT_EQ(SafeArrayAllocDescriptorEx(s.vt, 2, &a), S_OK);
        a->rgsabound[0].cElements = s.first;
        a->rgsabound[1].cElements = s.second;
        a->pvData = nullptr;  // never read: the size is refused first
        VARIANT v;
        V_VT(&v) = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | s.vt);
        V_ARRAYREF(&v) = &a;
        {
            CVariantBytes bytes(&v);
            EXPECT_FALSE(bytes.IsValid()) << s.first << "x" << s.second;
        }
        // Frees the descriptor alone, which matches there being no data block.
        SafeArrayDestroyDescriptor(a);
    }
}

// Arrays whose bounds promise more than their block holds, as the platform's own
// SafeArrayCreateVector gives them when its size arithmetic wraps (4 GiB - 1 and 4 GiB - 8
// bytes over a tiny block): counted from the bounds, they are refused before a byte is
// read, by value and by reference, and nothing is left locked.
TEST(VariantBytes, WrappedArraysAreRefusedUnread) {
    // Each wrapped shape is offered by value and by reference. Both the converter and
    // IsSafeToFollow must refuse it.
    for (const nvtest::WrappedShape& shape : nvtest::kWrappedShapes) {
        nvtest::WrappedArray a(shape.vt, shape.elements);
        ASSERT_NE(a.Get(), nullptr);
        for (bool byReference : {false, true}) {
            VARIANT v = a.Variant(byReference);
            CVariantBytes bytes(&v);
            EXPECT_FALSE(bytes.IsValid()) << std::hex << shape.elements;
            EXPECT_FALSE(nvfw::IsSafeToFollow(&v));
        }
        // A lock count of 0 shows that the refusals took no lock, or released it once the
        // converter went.
        EXPECT_EQ(a.Get()->cLocks, 0u);
    }
    // The largest count that is taken, counted without reading anything.
    SAFEARRAY* d = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, &d), S_OK);
    uint32_t count = 0;
    // 0x7FFFFFFF one-byte elements are accepted and counted exactly, while 0x80000000 is refused.
    // A byte count must therefore fit in a signed 32-bit value.
    d->rgsabound[0].cElements = 0x7FFFFFFFu;
    EXPECT_TRUE(nvfw::ArrayByteCount(d, &count));
    EXPECT_EQ(count, 0x7FFFFFFFu);
    d->rgsabound[0].cElements = 0x80000000u;
    EXPECT_FALSE(nvfw::ArrayByteCount(d, &count));
    SafeArrayDestroyDescriptor(d);
}

// Zero bytes from a count, SetBytes or an array still point somewhere (the libraries tell
// "no buffer" from "no bytes" by the pointer); nothing and empty strings point nowhere.
TEST(VariantBytes, ZeroBytesHaveADataPointerExceptForNothing) {
    // Four routes to zero bytes: a count of 0, SetBytes(nullptr, 0), and an empty array by value
    // and by reference.
    CVariantBytes byCount(int64_t{0});
    CVariantBytes set;
    set.SetBytes(nullptr, 0);
    SAFEARRAY* empty = ByteVector({});
    VARIANT array = ArrayArgument(&empty, false);
    // Both VARIANTs point at the same empty array. The block ends both converters, releasing their
    // locks, before the destroy below.
    VARIANT arrayRef = ArrayArgument(&empty, true);
    {
        CVariantBytes fromArray(&array);
        CVariantBytes fromReference(&arrayRef);
        for (const CVariantBytes* b : {&byCount, &set, &fromArray, &fromReference}) {
            EXPECT_TRUE(b->IsValid());
            EXPECT_EQ(b->GetLength(), 0u);
            EXPECT_NE(b->GetData(), nullptr);
        }
    }
    SafeArrayDestroy(empty);

    // VT_EMPTY, VT_NULL and an empty BSTR are valid but give null data through both the narrowing
    // and the UTF-16 converter.
    VARIANT nothing;
    VariantInit(&nothing);
    VARIANT null;
    V_VT(&null) = VT_NULL;
    VARIANT text;
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = SysAllocString(L"");
    for (const VARIANT* v : {&nothing, &null, &text}) {
        CVariantBytes narrowed(v);
        CUnicodeVariantBytes wide(v);
        for (const CVariantBytes* b : {static_cast<const CVariantBytes*>(&narrowed), static_cast<const CVariantBytes*>(&wide)}) {
            EXPECT_TRUE(b->IsValid());
            EXPECT_EQ(b->GetData(), nullptr) << V_VT(v);
        }
    }
    // Only text owns anything among these three VARIANTs.
    VariantClear(&text);
}

// What a member that keeps a client's value may copy: references that point somewhere,
// arrays whose bounds fit, DECIMALs the platform can convert. Anything else is refused
// before the platform follows it, and the copy is left empty.
TEST(VariantBytes, ClientValuesAreCheckedBeforeTheyAreCopied) {
    LONG number = 7;
    VARIANT inner;
    VARIANT v;
    VARIANT out;
    // The lambda captures v and out by reference, so each call copies whatever v holds at that
    // moment.
    const auto copy = [&]() { return nvfw::CopyClientValue(&out, &v); };

    // A by-reference I4 comes back as a plain VT_I4 holding 7, so the reference is resolved in the
    // copy.
    V_VT(&v) = VT_BYREF | VT_I4;
    V_I4REF(&v) = &number;
    ASSERT_EQ(copy(), S_OK);
    EXPECT_EQ(V_VT(&out), VT_I4);
    EXPECT_EQ(V_I4(&out), 7);

    // Two levels of reference also resolve to a plain VT_I4.
    V_VT(&inner) = VT_BYREF | VT_I4;
    V_I4REF(&inner) = &number;
    V_VT(&v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&v) = &inner;
    ASSERT_EQ(copy(), S_OK);
    EXPECT_EQ(V_VT(&out), VT_I4);

    const VARTYPE nullable[] = {VT_I4, VT_BSTR, VT_VARIANT, VT_ARRAY | VT_UI1, VT_DECIMAL, VT_R8};
    for (VARTYPE base : nullable) {
        V_VT(&v) = static_cast<VARTYPE>(VT_BYREF | base);
        // V_BYREF writes the pointer field that every by-reference type shares. One line therefore
        // nulls whichever reference base selects.
        V_BYREF(&v) = nullptr;
        EXPECT_EQ(copy(), E_INVALIDARG) << base;
        EXPECT_EQ(V_VT(&out), VT_EMPTY);
        // The same null reference behind a VARIANT reference, as a script would hand it on.
        if (base == VT_VARIANT) continue;
        V_VT(&inner) = static_cast<VARTYPE>(VT_BYREF | base);
        V_BYREF(&inner) = nullptr;
        V_VT(&v) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&v) = &inner;
        EXPECT_EQ(copy(), E_INVALIDARG) << base;
    }

    DECIMAL decimal{};
    decimal.scale = 255;
    // A DECIMAL fills the whole VARIANT, including the type tag. So V_VT must be set after
    // V_DECIMAL, or it would be overwritten.
    V_DECIMAL(&v) = decimal;
    V_VT(&v) = VT_DECIMAL;
    EXPECT_FALSE(nvfw::IsSafeToFollow(&v));
    // Scale 28, the largest a DECIMAL allows, is accepted only with a sign byte of 0 or
    // DECIMAL_NEG. A sign of 1 is refused, as is scale 255.
    decimal.scale = 28;
    decimal.sign = 1;
    V_DECIMAL(&v) = decimal;
    V_VT(&v) = VT_DECIMAL;
    EXPECT_FALSE(nvfw::IsSafeToFollow(&v));
    decimal.sign = DECIMAL_NEG;
    V_DECIMAL(&v) = decimal;
    V_VT(&v) = VT_DECIMAL;
    EXPECT_TRUE(nvfw::IsSafeToFollow(&v));
}

TEST(VariantBytes, ByReferenceValueIsReadOnceAtConstruction) {
    SHORT value = 0x0102;
    VARIANT v;
    V_VT(&v) = VT_BYREF | VT_I2;
    V_I2REF(&v) = &value;
    // Changing value afterwards does not change the result. The two bytes were copied into the
    // converter's inline store at construction.
    CVariantBytes bytes(&v);
    value = 0x7777;
    EXPECT_EQ(Hex(bytes), "0201");
    EXPECT_TRUE(bytes.UsesInlineStore());
}

// Arrays are read where they lie, by value and by reference alike, and stay locked (so
// the client cannot free them under the member) until the converter goes.
TEST(VariantBytes, ArraysAreReadInPlaceWhileLocked) {
    SAFEARRAY* a = ByteVector({1, 2, 3});
    VARIANT v = ArrayArgument(&a, false);
    VARIANT r = ArrayArgument(&a, true);
    {
        CVariantBytes byValue(&v);
        CVariantBytes byReference(&r);
        for (const CVariantBytes* b : {&byValue, &byReference}) {
            // Both forms point GetData() at the array's own pvData and own nothing. The bytes are
            // not copied.
            EXPECT_TRUE(b->ReadsInPlace());
            EXPECT_FALSE(b->OwnsData());
            EXPECT_EQ(b->GetData(), static_cast<const BYTE*>(a->pvData));
            EXPECT_EQ(Hex(*b), "010203");
        }
        // While the two converters live, the array is locked and cannot be destroyed. Once both
        // go, cLocks is back to 0.
        EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    }
    EXPECT_EQ(a->cLocks, 0u);
    const BYTE after[] = {1, 2, 3};
    EXPECT_EQ(std::memcmp(a->pvData, after, 3), 0);  // the client's bytes are not wiped
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(VariantBytes, BufferByCountIsCheckedAndZeroed) {
    // A count of 16 fits the inline store and 17 is heap-owned, and both come zero-filled: 32 and
    // 34 hex zeros.
    CVariantBytes sixteen(int64_t{16});
    EXPECT_TRUE(sixteen.IsValid());
    EXPECT_TRUE(sixteen.UsesInlineStore());
    EXPECT_EQ(Hex(sixteen), std::string(32, '0'));
    CVariantBytes seventeen(int64_t{17});
    EXPECT_TRUE(seventeen.IsValid());
    EXPECT_TRUE(seventeen.OwnsData());
    EXPECT_EQ(Hex(seventeen), std::string(34, '0'));
    CVariantBytes zero(int64_t{0});
    EXPECT_TRUE(zero.IsValid());
    EXPECT_EQ(zero.GetLength(), 0u);
    // Negative counts and 2^32 are refused with length 0. A count of 0 above is valid.
    for (int64_t bad : {int64_t{-1}, int64_t{-0x7FFFFFFF}, int64_t{0x100000000}}) {
        CVariantBytes b(bad);
        EXPECT_FALSE(b.IsValid()) << bad;
        EXPECT_EQ(b.GetLength(), 0u);
    }
}

TEST(VariantBytes, SetBytesReplacesContents) {
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(L"AB");
    // A BSTR through the UTF-16 converter reports IsUnicode() until SetBytes replaces the
    // contents.
    CUnicodeVariantBytes bytes(&v);
    VariantClear(&v);
    EXPECT_TRUE(bytes.IsUnicode());
    const BYTE data[] = {0xFF, 0x00};
    // SetBytes leaves an owned copy of the two bytes and clears the Unicode flag.
    bytes.SetBytes(data, 2);
    EXPECT_TRUE(bytes.IsValid());
    EXPECT_FALSE(bytes.IsUnicode());
    EXPECT_TRUE(bytes.OwnsData());
    EXPECT_EQ(Hex(bytes), "FF00");
    bytes.SetBytes(nullptr, 0);
    EXPECT_TRUE(bytes.IsValid());
    EXPECT_EQ(bytes.GetLength(), 0u);
}

TEST(VariantBytes, ToByteArrayHasLowerBoundOneAndTheLength) {
    for (uint32_t n : {0u, 3u, 40u}) {
        CVariantBytes bytes(static_cast<int64_t>(n));
        // GetData() is writable, so the last of the zeroed bytes is marked to find it again in the
        // array.
        if (n > 0) bytes.GetData()[n - 1] = 0x5A;
        VARIANT out = bytes.ToByteArray();
        ASSERT_EQ(V_VT(&out), VT_ARRAY | VT_UI1);
        SAFEARRAY* a = V_ARRAY(&out);
        EXPECT_EQ(SafeArrayGetDim(a), 1u);
        LONG lb = -1, ub = -1;
        SafeArrayGetLBound(a, 1, &lb);
        SafeArrayGetUBound(a, 1, &ub);
        EXPECT_EQ(lb, 1);
        EXPECT_EQ(ub - lb + 1, static_cast<LONG>(n));
        if (n > 0) {
            BYTE last = 0;
            // With lower bound 1, index n is the last element.
            LONG index = static_cast<LONG>(n);
            SafeArrayGetElement(a, &index, &last);
            EXPECT_EQ(last, 0x5A);
        }
        VariantClear(&out);
    }
}

TEST(VariantBytes, NotValidGivesEmptyResults) {
    VARIANT v;
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = VARIANT_TRUE;
    // VT_BOOL is refused, as in the table. Its conversions give VT_EMPTY VARIANTs, but ToBSTR
    // gives a non-null empty BSTR.
    CVariantBytes bytes(&v);
    VARIANT array = bytes.ToByteArray();
    EXPECT_EQ(V_VT(&array), VT_EMPTY);
    BSTR text = bytes.ToBSTR();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
    VARIANT vtext = bytes.ToVariantBSTR();
    EXPECT_EQ(V_VT(&vtext), VT_EMPTY);
}

TEST(VariantBytes, ToBSTR) {
    // Narrowed and UTF-16 forms of "AB" both come back as "AB".
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(L"AB");
    // keep=false holds 41 42 and keep=true holds 41 00 42 00, yet both give back "AB". The
    // converter remembers which form it holds.
    for (bool keep : {false, true}) {
        CVariantBytes bytes(&v, keep);
        BSTR text = bytes.ToBSTR();
        EXPECT_STREQ(text, L"AB") << keep;
        SysFreeString(text);
        VARIANT vt = bytes.ToVariantBSTR();
        EXPECT_EQ(V_VT(&vt), VT_BSTR);
        EXPECT_STREQ(V_BSTR(&vt), L"AB");
        VariantClear(&vt);
    }
    VariantClear(&v);

    // The byte FF is U+00FF.
    const BYTE ff = 0xFF;
    CVariantBytes high;
    // Widening maps each byte to the character of the same value, so 0xFF becomes U+00FF.
    high.SetBytes(&ff, 1);
    BSTR text = high.ToBSTR();
    ASSERT_EQ(SysStringLen(text), 1u);
    EXPECT_EQ(text[0], 0x00FF);
    SysFreeString(text);

    // The UTF-16 flag acts on strings only: the bytes 41 00 42 00 of an array are four
    // characters even through the Unicode converter.
    V_VT(&v) = VT_ARRAY | VT_UI1;
    // The byte array is owned by v and freed by the VariantClear at the end.
    V_ARRAY(&v) = ByteVector({0x41, 0x00, 0x42, 0x00});
    CUnicodeVariantBytes unicode(&v);
    text = unicode.ToBSTR();
    ASSERT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(text[0], L'A');
    EXPECT_EQ(text[1], 0);
    SysFreeString(text);
    VariantClear(&v);
}

}  // namespace
