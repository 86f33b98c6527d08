// The framework's test library: one automation object, "NVFWTest.Sample", whose member
// table covers every type code and kind; a control "NVFWTest.Control.1" that paints a blue
// field with a black-edged ellipse, with an About box and a property page. Built twice: nvfwtest.dll, and nvfwbadlib.dll,
// whose module names a library identifier that its type-library resource does not carry
// (its registration must stop at the type-library step).
#include <cstdio>
#include <map>
#include <string>

#include "nvfw/nvfw.h"
#include "nvfwtest.h"
#include "nvfwtest_res.h"

namespace {

#ifdef NVFW_WRONG_LIBID
// Not the identifier in the resource.
const GUID kLibId = {0x0badbad0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// This class and ProgID differ from the good build's, so the failing registration test can check
// that "NVFWTest.BadSample" was never written.
const CLSID kSampleClsid = {0x0badbad0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
const char* const kSampleProgId = "NVFWTest.BadSample";
#else
// The good build takes every identifier from nvfwtest.h, the same ones dispatch_test.cpp checks in
// the registry.
const GUID& kLibId = LIBID_NVFWTestLib;
const CLSID& kSampleClsid = CLSID_Sample;
const char* const kSampleProgId = "NVFWTest.Sample";
#endif

// The library is registered as version 1.0, which gives the "1.0" key the registration test looks
// for.
nvfw::Module g_module(nvfw::TypeLibInfo{&kLibId, 1, 0});

// Every handler reads its arguments through nvfw::Call by declared position and returns through
// it. Setters read the assigned value with c.Value(), and the table below maps names and kinds to
// these handlers.
class Sample : public nvfw::AutomationObject<Sample> {
public:
    static const nvfw::Member<Sample> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return DIID_ISample; }

    void GetNumber(nvfw::Call& c) { c.ReturnLong(number_); }
    void PutNumber(nvfw::Call& c) { number_ = c.Long(c.Value()); }
    void GetName(nvfw::Call& c) { c.ReturnText(name_); }
    void PutName(nvfw::Call& c) { name_ = c.Text(c.Value()); }
    void GetRatio(nvfw::Call& c) { c.ReturnSingle(ratio_); }
    void PutRatio(nvfw::Call& c) { ratio_ = c.Single(c.Value()); }
    // Also serves as the only way to observe the write-only Secret.
    void GetTotal(nvfw::Call& c) { c.ReturnDouble(number_ + static_cast<double>(ratio_) + secret_); }
    void PutSecret(nvfw::Call& c) { secret_ = c.Long(c.Value()); }
    void GetFlag(nvfw::Call& c) { c.ReturnBool(flag_); }
    void PutFlag(nvfw::Call& c) { flag_ = c.Bool(c.Value()); }
    // Long(0) and Short(1) match the "lh" argument codes in the table. A second argument outside
    // the short range, such as 70000, fails before the sum is made.
    void Add(nvfw::Call& c) { c.ReturnLong(c.Long(0) + c.Short(1)); }
    void Echo(nvfw::Call& c) {
        VARIANT copy;
        VariantInit(&copy);
        // VariantCopyInd follows a by-reference argument, so Echo returns the referenced value and
        // not the reference.
        VariantCopyInd(&copy, c.Variant(0));
        c.ReturnVariant(&copy);
    }
    // std::map's operator[] inserts an empty text for an index never written, so reading Item(4)
    // returns "" and adds that entry.
    void GetItem(nvfw::Call& c) { c.ReturnText(items_[c.Long(0)]); }
    void PutItem(nvfw::Call& c) { items_[c.Long(0)] = c.Text(c.Value()); }
    void Concat(nvfw::Call& c) {
        char number[64];
        // %g gives "1.5" for 1.5 and "2" for 2.0, with no trailing zeros.
        std::snprintf(number, sizeof number, "%g", c.Double(1));
        c.ReturnText(c.Text(0) + number);
    }
    void Touch(nvfw::Call&) { ++number_; }
    void Explicit(nvfw::Call& c) { c.ReturnLong(42); }

private:
    long number_ = 0;
    std::string name_;
    float ratio_ = 0;
    long secret_ = 0;
    bool flag_ = false;
    std::map<long, std::string> items_;
};

using K = nvfw::Kind;
// Columns: name, kind, result code, one code per declared argument, getter, setter and an explicit
// dispid (0 for the 1-based table position). The result codes follow the handlers' Return calls:
// 'l' long, 's' text, 'f' single, 'd' double, 'b' bool, 'v' VARIANT and 0 for none.
const nvfw::Member<Sample> Sample::kMembers[] = {
    {L"Number", K::Property, 'l', "", &Sample::GetNumber, &Sample::PutNumber, 0},
    {L"Name", K::Property, 's', "", &Sample::GetName, &Sample::PutName, 0},
    {L"Ratio", K::Property, 'f', "", &Sample::GetRatio, &Sample::PutRatio, 0},
    {L"Total", K::ReadOnly, 'd', "", &Sample::GetTotal, nullptr, 0},
    {L"Secret", K::WriteOnly, 'l', "", nullptr, &Sample::PutSecret, 0},
    {L"Flag", K::Property, 'b', "", &Sample::GetFlag, &Sample::PutFlag, 0},
    {L"Add", K::Method, 'l', "lh", &Sample::Add, nullptr, 0},
    {L"Echo", K::Method, 'v', "v", &Sample::Echo, nullptr, 0},
    {L"Item", K::Property, 's', "l", &Sample::GetItem, &Sample::PutItem, 0},
    {L"Concat", K::Method, 's', "sd", &Sample::Concat, nullptr, 0},
    {L"Touch", K::Method, 0, "", &Sample::Touch, nullptr, 0},
    {L"Explicit", K::Method, 'l', "", &Sample::Explicit, nullptr, 42},
};
// Derived from the array, so adding an entry updates the count.
const size_t Sample::kMemberCount = sizeof(kMembers) / sizeof(kMembers[0]);

nvfw::AutomationClass<Sample> g_sampleClass({&kSampleClsid, kSampleProgId});

const CLSID kPageClsid = {0x73ebcfed, 0x0afa, 0x4170, {0xbd, 0x5a, 0x4a, 0x7a, 0x07, 0x9a, 0x2e, 0x13}};

class TestControl : public nvfw::Control<TestControl> {
public:
    static const nvfw::Member<TestControl> kMembers[];
    static const size_t kMemberCount;
    // A function-local static, built once on first use and shared by every instance.
    static const nvfw::ControlInfo& Info() {
        static const nvfw::ControlInfo info{&CLSID_TestControl, &DIID__DTestControl, &DIID__DTestControlEvents,
                                            IDS_TESTCONTROL, 0x20191, &kPageClsid, 0x00010000, IDD_TESTABOUT};
        return info;
    }

    // The blue brush is deleted right after the fill. The stock null brush leaves the ellipse
    // unfilled, so only its black outline is drawn over the blue.
    void OnDraw(HDC dc, const RECT& bounds) override {
        HBRUSH fill = CreateSolidBrush(RGB(0, 64, 255));
        FillRect(dc, &bounds, fill);
        DeleteObject(fill);
        SelectObject(dc, GetStockObject(BLACK_PEN));
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        Ellipse(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    }
};

// The About box handler comes from the control base, placed at the standard DISPID_ABOUTBOX.
const nvfw::Member<TestControl> TestControl::kMembers[] = {
    {L"AboutBox", nvfw::Kind::Method, 0, "", &TestControl::AboutBoxMember, nullptr, DISPID_ABOUTBOX},
};
// Written as a literal, so it must be changed by hand if the table grows.
const size_t TestControl::kMemberCount = 1;

nvfw::ControlClass<TestControl> g_controlClass(
    {&CLSID_TestControl, "NVFWTest.Control.1", IDS_TESTCONTROL, 1, 0x20191, 1, 0});
// Registers the page under kPageClsid, the same CLSID the control's Info() names as its property
// page.
nvfw::PropertyPageClass g_pageClass({&kPageClsid, "NVFWTest.Page.1", IDS_TESTPAGE, IDD_TESTPAGE, IDS_TESTPAGE_CAPTION});

}  // namespace
