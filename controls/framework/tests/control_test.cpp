// The framework's control and property page, through the test library's control: its
// registration, a real container (the platform's ATL host window) that creates, activates
// and draws it, persistence of the version exchange, class information, the About box and
// the property frame of the Properties verb (driven by a helper thread). Screenshots land
// in <build>/test-artefacts/nvfw_control.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_host.h"
#include "nvfwtest.h"
#include "registry_check.h"
#include "pe_image.h"
#include "window_capture.h"
#include "window_watcher.h"

namespace {

// CLSID of the property page the control names; the registration, ISpecifyPropertyPages and
// page-creation tests all compare against it.
const CLSID kPageClsid = {0x73ebcfed, 0x0afa, 0x4170, {0xbd, 0x5a, 0x4a, 0x7a, 0x07, 0x9a, 0x2e, 0x13}};
// Colour the control fills its area with, both in its own window and through IViewObject::Draw;
// pixels are compared against it exactly, so any change to the drawing colour must change this
// too.
const COLORREF kFill = RGB(0, 64, 255);

using nvfw_test::GuidText;
using nvfw_test::KeyExists;
using nvfw_test::KeyText;

// Turns each char into one wchar_t by value, with no code-page conversion; it is used to compare
// the library path with registry text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }


class ControlTest : public nvtest::ControlLibraryTest {
protected:
    // The base loads nvfwtest.dll by that name; Create asks its CreateObject for a new control
    // with the given interface, and the tests treat a null result as failure.
    ControlTest() : ControlLibraryTest("nvfwtest.dll") {}
    template <class I>
    I* Create(REFIID iid) {
        return CreateObject<I>(CLSID_TestControl, iid);
    }
};

// Reads each value the registration writes for the control and its page, then checks that
// DllUnregisterServer removes all of them, ProgIDs included, before registering again.
TEST_F(ControlTest, RegistrationKeysOfTheControlAndThePage) {
    const std::wstring key = L"CLSID\\" + GuidText(CLSID_TestControl);
    // The InprocServer32 default must equal the library's full path, and ToolboxBitmap32 is that
    // same path followed by ", 1".
    const std::wstring path = Wide(nvtest::BinPath("nvfwtest.dll"));
    EXPECT_EQ(KeyText(key, nullptr), L"NVFW Test Control");
    EXPECT_EQ(KeyText(key + L"\\ProgID", nullptr), L"NVFWTest.Control.1");
    EXPECT_EQ(KeyText(key + L"\\VersionIndependentProgID", nullptr), L"NVFWTest.Control");
    EXPECT_EQ(KeyText(key + L"\\InprocServer32", nullptr), path);
    EXPECT_EQ(KeyText(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    // Control is present and Insertable absent, so the class is offered as a control and not as an
    // insertable object.
    EXPECT_TRUE(KeyExists(key + L"\\Control"));
    EXPECT_FALSE(KeyExists(key + L"\\Insertable"));
    EXPECT_EQ(KeyText(key + L"\\ToolboxBitmap32", nullptr), path + L", 1");
    EXPECT_EQ(KeyText(key + L"\\MiscStatus", nullptr), L"0");
    // Subkey 1 is DVASPECT_CONTENT's value, so GetMiscStatus(DVASPECT_CONTENT) in the class-info
    // test must give this same number.
    EXPECT_EQ(KeyText(key + L"\\MiscStatus\\1", nullptr), L"131473");  // 0x20191
    EXPECT_EQ(KeyText(key + L"\\TypeLib", nullptr), GuidText(LIBID_NVFWTestLib));
    EXPECT_EQ(KeyText(key + L"\\Version", nullptr), L"1.0");
    // Both ProgIDs resolve: the versioned one to the CLSID, the version-independent one through
    // CurVer to the versioned one.
    EXPECT_EQ(KeyText(L"NVFWTest.Control.1\\CLSID", nullptr), GuidText(CLSID_TestControl));
    EXPECT_EQ(KeyText(L"NVFWTest.Control\\CurVer", nullptr), L"NVFWTest.Control.1");
    const std::wstring page = L"CLSID\\" + GuidText(kPageClsid);
    EXPECT_EQ(KeyText(page, nullptr), L"NVFW Test Property Page");
    EXPECT_EQ(KeyText(page + L"\\InprocServer32", nullptr), path);

    // Unregistering must also remove the page's versioned ProgID, not just the CLSID keys.
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(key));
    EXPECT_FALSE(KeyExists(page));
    EXPECT_FALSE(KeyExists(L"NVFWTest.Control.1"));
    EXPECT_FALSE(KeyExists(L"NVFWTest.Control"));
    EXPECT_FALSE(KeyExists(L"NVFWTest.Page.1"));
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);  // for TearDown
}

// The platform's own ATL host window creates the control from its ProgID, activates it in
// place and lets it paint its window.
TEST_F(ControlTest, HostedInTheAtlContainerAndDrawn) {
    nvtest::AtlHost host(L"NVFWTest.Control.1", 160, 100);
    ASSERT_TRUE(host.Ok());
    // The control's own window; its grandparent is the host frame, so there is exactly one window
    // between them.
    HWND own = host.ControlWindow();
    EXPECT_TRUE(IsWindowVisible(own));
    EXPECT_EQ(GetParent(GetParent(own)), host.Frame());

    // The image is saved before any assertion so it can be inspected even when a size check ends
    // the test.
    nvtest::WindowImage image = nvtest::CaptureWindow(own);
    nvtest::SaveImage(image, nvtest::ArtefactDir("nvfw_control") + "\\control.bmp");
    ASSERT_GT(image.width, 20);
    ASSERT_GT(image.height, 20);
    // Three fill samples: two pixels in from the top-left corner, the centre, and two pixels in
    // from the bottom-right. For a 160 by 100 capture midX is 80 and midY 50.
    const int midX = image.width / 2, midY = image.height / 2;
    EXPECT_EQ(image.At(2, 2), kFill);
    EXPECT_EQ(image.At(midX, midY), kFill);
    EXPECT_EQ(image.At(image.width - 3, image.height - 3), kFill);
    // The ellipse's edge touches the middle of each side.
    auto blackNear = [&](int x0, int y0, int dx, int dy) {
        // Checks three pixels stepping inward from (x0, y0) by (dx, dy) and is true at the first
        // black one, so the outline may sit up to two pixels inside the border.
        for (int i = 0; i < 3; ++i) {
            if (image.At(x0 + i * dx, y0 + i * dy) == RGB(0, 0, 0)) return true;
        }
        return false;
    };
    // Left, top and right edges are checked at the middle of their side.
    EXPECT_TRUE(blackNear(0, midY, 1, 0));
    EXPECT_TRUE(blackNear(midX, 0, 0, 1));
    EXPECT_TRUE(blackNear(image.width - 1, midY, -1, 0));
}

// IViewObject::Draw paints into any device context through the same hook.
TEST_F(ControlTest, DrawsIntoAnyDeviceContext) {
    // The control is created bare, with no site or window, so the drawing here depends only on the
    // device context and bounds passed in.
    IViewObject2* view = Create<IViewObject2>(IID_IViewObject2);
    ASSERT_NE(view, nullptr);
    HDC screen = GetDC(nullptr);
    // A memory DC compatible with the screen, with a 100 by 60 bitmap selected, gives a surface
    // whose pixels GetPixel can read back.
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 100, 60);
    // The screen DC is needed only to create those two objects, so it is released straight away.
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECTL bounds{0, 0, 100, 60};
    // lindex -1 and bounds covering the whole bitmap: the centre (50, 30) must be fill and the
    // left edge (0, 30) black from the ellipse's outline.
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(GetPixel(dc, 50, 30), kFill);
    EXPECT_EQ(GetPixel(dc, 0, 30), RGB(0, 0, 0));
    // Only the content aspect is drawn; the icon aspect gives DV_E_DVASPECT, and missing bounds
    // give E_INVALIDARG.
    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              DV_E_DVASPECT);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0),
              E_INVALIDARG);
    // The original object goes back into the DC before the bitmap is deleted, since a bitmap still
    // selected into a DC must not be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    view->Release();
}

std::vector<BYTE> StreamBytes(IStream* stream) {
    // Reads the whole stream using the size Stat reports, seeking to the start before and after,
    // so the stream can be read or passed on again from offset zero. An empty stream skips Read
    // and yields an empty vector.
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return bytes;
}

IStream* StreamOf(const std::vector<BYTE>& bytes) {
    IStream* stream = nullptr;
    // Makes a memory stream that frees its HGLOBAL on final Release, writes the bytes and rewinds
    // so Load starts at offset zero; the caller owns the returned reference.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Only the version is persisted; a stored version other than the control's own still loads.
TEST_F(ControlTest, StateRoundTripsThroughStreamAndStorage) {
    IPersistStreamInit* first = Create<IPersistStreamInit>(IID_IPersistStreamInit);
    ASSERT_NE(first, nullptr);
    // A fresh object is initialised with InitNew before Save; the bytes it writes are the version
    // exchange alone.
    EXPECT_EQ(first->InitNew(), S_OK);
    IStream* stream = StreamOf({});
    EXPECT_EQ(first->Save(stream, TRUE), S_OK);
    const std::vector<BYTE> saved = StreamBytes(stream);
    EXPECT_EQ(saved, (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00}));
    stream->Release();
    first->Release();

    // Each case goes into a new control: its own saved bytes and a different four-byte version
    // load, while a two-byte stream and an empty one, both shorter than the four bytes saved,
    // fail. Whatever happened on Load, Save must then write the control's own four bytes.
    struct Case {
        std::vector<BYTE> bytes;
        bool loads;
    } cases[] = {{saved, true}, {{0x00, 0x00, 0x02, 0x00}, true}, {{0x01, 0x00}, false}, {{}, false}};
    for (const Case& c : cases) {
        IPersistStreamInit* second = Create<IPersistStreamInit>(IID_IPersistStreamInit);
        ASSERT_NE(second, nullptr);
        IStream* in = StreamOf(c.bytes);
        // The byte count in the failure message tells the cases apart.
        EXPECT_EQ(SUCCEEDED(second->Load(in)), c.loads) << c.bytes.size();
        in->Release();
        IStream* out = StreamOf({});
        EXPECT_EQ(second->Save(out, TRUE), S_OK);
        EXPECT_EQ(StreamBytes(out), saved);  // the control writes its own version back
        out->Release();
        second->Release();
    }

    // The same through a compound storage.
    ILockBytes* bytes = nullptr;
    // Lock bytes in memory under a compound file, so storage persistence runs without a file on
    // disk.
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    IStorage* storage = nullptr;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
              S_OK);
    IPersistStorage* persist = Create<IPersistStorage>(IID_IPersistStorage);
    ASSERT_NE(persist, nullptr);
    // InitNew, Save with fSameAsLoad TRUE, then SaveCompleted(nullptr): the IPersistStorage order
    // for saving into the storage the object was initialised with.
    EXPECT_EQ(persist->InitNew(storage), S_OK);
    EXPECT_EQ(persist->Save(storage, TRUE), S_OK);
    EXPECT_EQ(persist->SaveCompleted(nullptr), S_OK);
    persist->Release();
    // A second control loads from the same storage the first one wrote into.
    IPersistStorage* loaded = Create<IPersistStorage>(IID_IPersistStorage);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Load(storage), S_OK);
    loaded->Release();
    storage->Release();
    bytes->Release();
}

// A property bag of the container's own: names to values.
class Bag : public IPropertyBag {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Answers IUnknown and IPropertyBag with itself; any other interface sets out to null and
        // fails.
        if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
    // Neither count method ever deletes, so the control may add and release references freely
    // while the bag lives in the test's scope.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        // Searches names in write order and copies the first match into value; a name not present,
        // as with _Version in an empty bag, gives E_INVALIDARG.
        for (auto& [key, v] : values) {
            if (key == name) return VariantCopy(value, &v);
        }
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override {
        // Keeps a deep copy and appends even when the name is already there, so the caller keeps
        // ownership of its own VARIANT.
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, value);
        values.emplace_back(name, copy);
        return S_OK;
    }
    ~Bag() {
        // Clears each stored copy, releasing any string or interface it holds.
        for (auto& entry : values) VariantClear(&entry.second);
    }
    // Name and owned VARIANT pairs in write order; the tests read it to see exactly what Save
    // wrote.
    std::vector<std::pair<std::wstring, VARIANT>> values;
};

TEST_F(ControlTest, StateRoundTripsThroughAPropertyBag) {
    IPersistPropertyBag* persist = Create<IPersistPropertyBag>(IID_IPersistPropertyBag);
    ASSERT_NE(persist, nullptr);
    EXPECT_EQ(persist->InitNew(), S_OK);
    Bag saved;
    // With fClearDirty and fSaveAllProperties both TRUE, Save must write exactly one property:
    // _Version as a four-byte integer.
    EXPECT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
    ASSERT_EQ(saved.values.size(), 1u);
    EXPECT_EQ(saved.values[0].first, L"_Version");
    EXPECT_EQ(V_VT(&saved.values[0].second), VT_I4);
    EXPECT_EQ(V_I4(&saved.values[0].second), 0x00010000);
    persist->Release();

    // Its own version, another one, none at all: each loads.
    Bag other, empty;
    VARIANT two;
    // two is a plain VT_I4, so it holds nothing that needs clearing after Write copies it.
    V_VT(&two) = VT_I4;
    V_I4(&two) = 0x00020000;
    other.Write(L"_Version", &two);
    for (Bag* bag : {&saved, &other, &empty}) {
        IPersistPropertyBag* loaded = Create<IPersistPropertyBag>(IID_IPersistPropertyBag);
        ASSERT_NE(loaded, nullptr);
        // Load is given no error log.
        EXPECT_EQ(loaded->Load(bag, nullptr), S_OK);
        loaded->Release();
    }
}

TEST_F(ControlTest, ClassInfoPagesAndConnectionPoints) {
    // One control, queried for each interface in turn; each interface is released once checked, so
    // at the end only the first reference remains for the final Release.
    IUnknown* control = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(control, nullptr);

    IProvideClassInfo2* classInfo = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo)), S_OK);
    ITypeInfo* info = nullptr;
    // The class info must be the coclass with the control's CLSID, and the default source GUID
    // must name the event dispinterface.
    ASSERT_EQ(classInfo->GetClassInfo(&info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_TestControl);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    info->ReleaseTypeAttr(attr);
    info->Release();
    GUID events{};
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, DIID__DTestControlEvents);
    classInfo->Release();

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // Type info index 0 under a fixed locale id; its GUID must be the control's dispinterface, not
    // the coclass.
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0x407, &info), S_OK);
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, DIID__DTestControl);
    info->ReleaseTypeAttr(attr);
    info->Release();
    // GetIDsOfNames takes a non-const name array, hence the cast; the name must map to the stock
    // DISPID_ABOUTBOX.
    LPOLESTR name = const_cast<LPOLESTR>(L"aboutbox");
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, DISPID_ABOUTBOX);
    dispatch->Release();

    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], kPageClsid);
    // GetPages allocates pElems with the task allocator, so the caller frees it with
    // CoTaskMemFree.
    CoTaskMemFree(list.pElems);
    pages->Release();

    IConnectionPointContainer* points = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)), S_OK);
    IEnumConnectionPoints* each = nullptr;
    ASSERT_EQ(points->EnumConnectionPoints(&each), S_OK);
    IConnectionPoint* point = nullptr;
    // fetched starts at 7 so the check proves Next writes 0 rather than leaving the value alone.
    ULONG fetched = 7;
    EXPECT_EQ(each->Next(1, &point, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    each->Release();
    // The control offers no connection points, not even for its own default event dispinterface.
    EXPECT_EQ(points->FindConnectionPoint(DIID__DTestControlEvents, &point), CONNECT_E_NOCONNECTION);
    points->Release();

    IOleObject* object = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    // The same number the MiscStatus\1 registry value holds, written there in decimal.
    EXPECT_EQ(status, 0x20191u);
    LPOLESTR userType = nullptr;
    EXPECT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &userType), S_OK);
    EXPECT_STREQ(userType, L"NVFW Test Control");
    // The user type string is allocated by GetUserType and freed by the caller.
    CoTaskMemFree(userType);
    object->Release();
    control->Release();
}

// The About member shows the About dialog modally; a helper thread reads and closes it.
TEST_F(ControlTest, AboutBoxMember) {
    IDispatch* dispatch = Create<IDispatch>(IID_IDispatch);
    ASSERT_NE(dispatch, nullptr);
    std::vector<std::string> texts;
    {
        // The watcher is created before Invoke because the modal dialog keeps Invoke from
        // returning until the dialog is closed; texts is filled from its callback.
        nvtest::DialogWatcher watcher("About NVFW Test Control", IDOK,
                                      [&](HWND dialog) { texts = nvtest::TextsOf(dialog, "Static"); });
        // A method with no arguments still needs a DISPPARAMS with zero counts.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(dispatch->Invoke(DISPID_ABOUTBOX, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_TRUE(watcher.Found());
    }
    // texts is compared only after the watcher's scope has closed; the dialog's sole static text
    // is the control's name.
    EXPECT_EQ(texts, std::vector<std::string>{"NVFW Test Control"});
    dispatch->Release();
}

// The Properties verb opens the property frame with the page: its caption on the tab, the
// dialog's text inside; Cancel closes it.
TEST_F(ControlTest, PropertiesVerbShowsThePage) {
    // A bare control with no site or parent window; the Properties verb still opens the frame by
    // itself.
    IOleObject* object = Create<IOleObject>(IID_IOleObject);
    ASSERT_NE(object, nullptr);
    std::vector<std::string> statics;
    std::vector<std::string> tabs;
    {
        nvtest::DialogWatcher watcher("NVFW Test Control", IDCANCEL, [&](HWND frame) {
            statics = nvtest::TextsOf(frame, "Static");
            tabs = nvtest::TabTexts(frame);
            nvtest::SaveWindowImage(frame, nvtest::ArtefactDir("nvfw_control") + "\\page.bmp");
        });
        // DoVerb is given a rectangle; its size plays no part in this test.
        RECT rect{0, 0, 100, 50};
        EXPECT_EQ(object->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, &rect), S_OK);
        EXPECT_TRUE(watcher.Found());
    }
    EXPECT_EQ(tabs, std::vector<std::string>{"General"});
    // The page's static text may sit among other statics of the frame, so it is searched for
    // rather than compared as a whole list.
    EXPECT_NE(std::find(statics.begin(), statics.end(), "Nothing to set on this page"), statics.end());
    object->Release();
}

// What a container reads to build its verb menu: every verb DoVerb carries out, in order.
struct ExpectedVerb {
    // Verb number as DoVerb takes it.
    LONG verb;
    // Menu text, & marking the accelerator.
    const wchar_t* text;
    // MF_ menu flags for the entry.
    DWORD flags;
    // OLEVERBATTRIB_ attributes; only Edit and Properties are marked for the container's menu.
    DWORD attributes;
};
// Listed in the order EnumVerbs returns them, and ExpectedRange indexes by that position: 0 Edit,
// 1 Show, 2 Activate, 3 In-place Activate, 4 Hide, 5 Properties.
const ExpectedVerb kVerbs[] = {
    {OLEIVERB_PRIMARY, L"&Edit", MF_STRING | MF_ENABLED, OLEVERBATTRIB_ONCONTAINERMENU | OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_SHOW, L"&Show", MF_STRING | MF_ENABLED, OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_UIACTIVATE, L"&Activate", MF_STRING | MF_ENABLED, OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_INPLACEACTIVATE, L"&In-place Activate", MF_STRING | MF_ENABLED, OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_HIDE, L"&Hide", MF_STRING | MF_ENABLED, OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_PROPERTIES, L"&Properties...", MF_STRING | MF_ENABLED,
     OLEVERBATTRIB_ONCONTAINERMENU | OLEVERBATTRIB_NEVERDIRTIES},
};
// Six with the table as it stands.
constexpr ULONG kVerbCount = sizeof(kVerbs) / sizeof(kVerbs[0]);

// Takes the verbs out of what Next filled, freeing their texts as a container does.
std::vector<std::pair<LONG, std::wstring>> TakeVerbs(OLEVERB* verbs, ULONG count) {
    std::vector<std::pair<LONG, std::wstring>> out;
    for (ULONG i = 0; i < count; ++i) {
        // A null name becomes "<null>" so it shows up in a comparison instead of being
        // dereferenced; each name is freed and nulled so a later call on the same buffer frees
        // nothing twice.
        out.emplace_back(verbs[i].lVerb, verbs[i].lpszVerbName != nullptr ? verbs[i].lpszVerbName : L"<null>");
        CoTaskMemFree(verbs[i].lpszVerbName);
        verbs[i].lpszVerbName = nullptr;
    }
    return out;
}

std::vector<std::pair<LONG, std::wstring>> ExpectedRange(ULONG first, ULONG count) {
    std::vector<std::pair<LONG, std::wstring>> out;
    // Table entries from first on, stopping at the table's end: ExpectedRange(5, 3) holds only
    // Properties, matching what Next returns when asked past the end.
    for (ULONG i = first; i < first + count && i < kVerbCount; ++i) out.emplace_back(kVerbs[i].verb, kVerbs[i].text);
    return out;
}

// An interface the test holds, released when the test ends, also when an assertion ends it
// early (a control or enumerator left alive would keep the library from unloading in the
// tests after it).
template <class I>
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        // Releases only if something is held, so a Held whose creating call failed does nothing.
        if (p_ != nullptr) p_->Release();
    }
    // operator-> and get hand out the raw pointer without adding a reference.
    I* operator->() const { return p_; }
    I* get() const { return p_; }
    // out and voids give the slot for a creating call to fill; an interface already held there
    // would be overwritten without release.
    I** out() { return &p_; }
    void** voids() { return reinterpret_cast<void**>(&p_); }
    // The count the final Release reports.
    ULONG Release() {
        // Clears the slot before releasing so the destructor does not release again; it needs an
        // interface to be held.
        I* p = p_;
        p_ = nullptr;
        return p->Release();
    }

private:
    // Null while nothing is held.
    I* p_ = nullptr;
};

TEST_F(ControlTest, ContainerReadsTheVerbs) {
    nvtest::AtlHost host(L"NVFWTest.Control.1", 160, 100);
    ASSERT_TRUE(host.Ok());
    Held<IOleObject> object;
    // The hosted, active control is used so the verbs are read in the state a container sees.
    ASSERT_EQ(host.Control()->QueryInterface(IID_IOleObject, object.voids()), S_OK);
    Held<IEnumOLEVERB> verbs;
    ASSERT_EQ(object->EnumVerbs(verbs.out()), S_OK);
    ASSERT_NE(verbs.get(), nullptr);
    // One verb per Next with every field checked; each name belongs to the caller and is freed.
    for (const ExpectedVerb& want : kVerbs) {
        OLEVERB got{};
        ULONG fetched = 0;
        ASSERT_EQ(verbs->Next(1, &got, &fetched), S_OK) << want.verb;
        ASSERT_EQ(fetched, 1u);
        EXPECT_EQ(got.lVerb, want.verb);
        ASSERT_NE(got.lpszVerbName, nullptr) << want.verb;
        EXPECT_STREQ(got.lpszVerbName, want.text);
        EXPECT_EQ(got.fuFlags, want.flags) << want.verb;
        EXPECT_EQ(got.grfAttribs, want.attributes) << want.verb;
        CoTaskMemFree(got.lpszVerbName);
    }
    OLEVERB past{};
    // fetched starts at 7 to prove Next writes 0 at the end.
    ULONG fetched = 7;
    EXPECT_EQ(verbs->Next(1, &past, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // A count of 0 shows that no other reference to the enumerator remains.
    EXPECT_EQ(verbs.Release(), 0u);
    EXPECT_EQ(object->EnumVerbs(nullptr), E_POINTER);
}

TEST_F(ControlTest, VerbEnumeratorNextSkipResetClone) {
    nvtest::AtlHost host(L"NVFWTest.Control.1", 160, 100);
    ASSERT_TRUE(host.Ok());
    Held<IOleObject> object;
    ASSERT_EQ(host.Control()->QueryInterface(IID_IOleObject, object.voids()), S_OK);
    Held<IEnumOLEVERB> verbs;
    ASSERT_EQ(object->EnumVerbs(verbs.out()), S_OK);

    // Eight slots with six verbs, so asking for more than there are still fits the buffer.
    OLEVERB got[kVerbCount + 2] = {};
    ULONG fetched = 0;
    // More than one verb needs a count to come back in; one does not.
    EXPECT_EQ(verbs->Next(2, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(verbs->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(TakeVerbs(got, 1), ExpectedRange(0, 1));
    // Asking for zero verbs succeeds and reports zero fetched.
    EXPECT_EQ(verbs->Next(0, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(verbs->Next(1, nullptr, &fetched), E_POINTER);

    // After one Next the position is 1; Skip(2) moves it to 3, In-place Activate.
    EXPECT_EQ(verbs->Skip(2), S_OK);
    Held<IEnumOLEVERB> clone;
    ASSERT_EQ(verbs->Clone(clone.out()), S_OK);
    ASSERT_NE(clone.get(), nullptr);
    EXPECT_EQ(verbs->Clone(nullptr), E_POINTER);
    // The clone starts where the original stood, and each moves on its own.
    EXPECT_EQ(clone->Next(2, got, &fetched), S_OK);
    // The clone returns indexes 3 and 4 and stands at 5, while the original still returns index 3
    // next.
    EXPECT_EQ(TakeVerbs(got, fetched), ExpectedRange(3, 2));
    EXPECT_EQ(verbs->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(TakeVerbs(got, fetched), ExpectedRange(3, 1));
    // Asking past the end gives what is left.
    EXPECT_EQ(clone->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(TakeVerbs(got, fetched), ExpectedRange(5, 3));
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    // After Reset a request for eight returns all six and S_FALSE, since fewer came back than
    // asked.
    EXPECT_EQ(clone->Next(kVerbCount + 2, got, &fetched), S_FALSE);
    EXPECT_EQ(TakeVerbs(got, fetched), ExpectedRange(0, kVerbCount));
    EXPECT_EQ(clone.Release(), 0u);

    EXPECT_EQ(verbs->Reset(), S_OK);
    // Skipping exactly to the end is S_OK with nothing left; skipping one past it is S_FALSE;
    // Skip(0) leaves the position at 0.
    EXPECT_EQ(verbs->Skip(kVerbCount), S_OK);
    EXPECT_EQ(verbs->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(verbs->Reset(), S_OK);
    EXPECT_EQ(verbs->Skip(kVerbCount + 1), S_FALSE);
    EXPECT_EQ(verbs->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(verbs->Reset(), S_OK);
    EXPECT_EQ(verbs->Skip(0), S_OK);
    EXPECT_EQ(verbs->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(TakeVerbs(got, fetched), ExpectedRange(0, 1));

    Held<IUnknown> unknown;
    // verbs holds one reference; each successful query adds one to the same count, so releasing
    // again gives 2, unknown 1 and verbs 0.
    EXPECT_EQ(verbs->QueryInterface(IID_IUnknown, unknown.voids()), S_OK);
    Held<IEnumOLEVERB> again;
    EXPECT_EQ(verbs->QueryInterface(IID_IEnumOLEVERB, again.voids()), S_OK);
    Held<IEnumString> other;
    EXPECT_EQ(verbs->QueryInterface(IID_IEnumString, other.voids()), E_NOINTERFACE);
    // A failed query leaves the out pointer null.
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(again.Release(), 2u);
    EXPECT_EQ(unknown.Release(), 1u);
    EXPECT_EQ(verbs.Release(), 0u);
}

// Each listed verb, carried out as the container would, through the site it gave the
// control: the activating ones show the control's window (hidden first), Hide hides it, and
// Properties opens the property frame.
TEST_F(ControlTest, EveryListedVerbIsCarriedOut) {
    nvtest::AtlHost host(L"NVFWTest.Control.1", 160, 100);
    ASSERT_TRUE(host.Ok());
    Held<IOleObject> object;
    ASSERT_EQ(host.Control()->QueryInterface(IID_IOleObject, object.voids()), S_OK);
    Held<IOleClientSite> site;
    // The client site the host gave the control is passed back to DoVerb, as a container would.
    ASSERT_EQ(object->GetClientSite(site.out()), S_OK);
    ASSERT_NE(site.get(), nullptr);
    HWND own = host.ControlWindow();
    // The control window's parent and its client rectangle serve as DoVerb's parent window and
    // position.
    HWND parent = GetParent(own);
    RECT rect{};
    GetClientRect(parent, &rect);

    Held<IEnumOLEVERB> verbs;
    ASSERT_EQ(object->EnumVerbs(verbs.out()), S_OK);
    OLEVERB listed[kVerbCount + 1] = {};
    ULONG count = 0;
    // Asking for one more than the six listed gives S_FALSE with all six fetched; TakeVerbs frees
    // their names before the loop uses them.
    EXPECT_EQ(verbs->Next(kVerbCount + 1, listed, &count), S_FALSE);
    ASSERT_EQ(count, kVerbCount);
    for (const auto& [verb, text] : TakeVerbs(listed, count)) {
        // Puts the verb number into every failure message inside this iteration.
        SCOPED_TRACE(verb);
        auto doVerb = [&](LONG v) { return object->DoVerb(v, nullptr, site.get(), 0, parent, &rect); };
        if (verb == OLEIVERB_PROPERTIES) {
            std::vector<std::string> tabs;
            {
                nvtest::DialogWatcher watcher("NVFW Test Control", IDCANCEL,
                                              [&](HWND frame) { tabs = nvtest::TabTexts(frame); });
                EXPECT_EQ(doVerb(verb), S_OK);
                EXPECT_TRUE(watcher.Found());
            }
            EXPECT_EQ(tabs, std::vector<std::string>{"General"});
        } else if (verb == OLEIVERB_HIDE) {
            // Shown first so that hiding is something Hide visibly does.
            ASSERT_EQ(doVerb(OLEIVERB_SHOW), S_OK);
            EXPECT_TRUE(IsWindowVisible(own));
            EXPECT_EQ(doVerb(verb), S_OK);
            EXPECT_FALSE(IsWindowVisible(own));
        } else {
            // Hidden first so each activating verb has to show the window itself, whatever the
            // verb before it left behind.
            ASSERT_EQ(doVerb(OLEIVERB_HIDE), S_OK);
            EXPECT_FALSE(IsWindowVisible(own));
            EXPECT_EQ(doVerb(verb), S_OK);
            EXPECT_TRUE(IsWindowVisible(own));
        }
        Held<IOleWindow> window;
        // After every verb the in-place window must still be the one found at the start.
        ASSERT_EQ(object->QueryInterface(IID_IOleWindow, window.voids()), S_OK);
        HWND current = nullptr;
        EXPECT_EQ(window->GetWindow(&current), S_OK);
        EXPECT_EQ(current, own) << "one in-place window throughout";
    }
}

// The enumerators a control hands out keep the library loaded after the control is gone.
TEST_F(ControlTest, LibraryStaysWhileAnEnumeratorLives) {
    // Declared outside the inner scope so both enumerators outlive the control created inside it.
    Held<IEnumOLEVERB> verbs;
    Held<IEnumConnectionPoints> each;
    {
        // When this scope ends, the control and its container interface are released, leaving only
        // the enumerators.
        Held<IOleObject> object;
        ASSERT_EQ(CoCreateInstance(CLSID_TestControl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, object.voids()),
                  S_OK);
        ASSERT_EQ(object->EnumVerbs(verbs.out()), S_OK);
        Held<IConnectionPointContainer> points;
        ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, points.voids()), S_OK);
        ASSERT_EQ(points->EnumConnectionPoints(each.out()), S_OK);
    }

    // Each enumerator or clone still alive must keep DllCanUnloadNow at S_FALSE; only after the
    // last of the four is released does it return S_OK.
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    Held<IEnumOLEVERB> clone;
    ASSERT_EQ(verbs->Clone(clone.out()), S_OK);
    verbs.Release();
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    clone.Release();
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE) << "the connection-point enumerator is still held";
    Held<IEnumConnectionPoints> eachClone;
    ASSERT_EQ(each->Clone(eachClone.out()), S_OK);
    each.Release();
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    eachClone.Release();
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
}

TEST_F(ControlTest, LibraryStaysWhileAControlOrPageLives) {
    IUnknown* control = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    control->Release();
    // Releasing the control's only reference lets the library unload again.
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(kPageClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    PROPPAGEINFO info{};
    // GetPageInfo allocates the title, freed below; the page must ask for more than 100 by 20
    // units.
    EXPECT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"General");
    EXPECT_GT(info.size.cx, 100);
    EXPECT_GT(info.size.cy, 20);
    CoTaskMemFree(info.pszTitle);
    // A live page alone is enough to keep the library loaded.
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
    page->Release();
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
}

}  // namespace
