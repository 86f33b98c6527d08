// The placeholder control in a real container (the platform's ATL host window): created
// from its ProgID, activated and drawn (white with an inscribed ellipse); its misc status,
// its state through a stream, its class information from the registered 1.2 library, no
// About box; and its page in the property frame. Screenshots land in
// <build>/test-artefacts/nvcryptx.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_host.h"
#include "nvcryptx_ids.h"
#include "window_capture.h"
#include "window_watcher.h"

namespace {

// A fixture around nvcryptx.dll whose Create makes the control by its CLSID and asks for the given
// interface.
class CryptoControl : public nvtest::ControlLibraryTest {
protected:
    CryptoControl() : ControlLibraryTest("nvcryptx.dll") {}
    template <class I>
    I* Create(REFIID iid) {
        return CreateObject<I>(CLSID_Nvcryptx, iid);
    }
};

TEST_F(CryptoControl, HostedInTheAtlContainerItDrawsWhiteWithAnEllipse) {
    // The host builds the control from its ProgID, so this test also depends on the control's
    // registration.
    const nvtest::AtlHost host(L"NVCRYPTX.NvcryptxCtrl.1", 200, 120);
    ASSERT_TRUE(host.Ok());
    // The whole host frame is saved first, so a failing check below still leaves an image to
    // inspect.
    nvtest::SaveWindowImage(host.Frame(), nvtest::ArtefactDir("nvcryptx") + "\\control-in-host.bmp");
    nvtest::WindowImage image = nvtest::CaptureWindow(host.ControlWindow());
    nvtest::SaveImage(image, nvtest::ArtefactDir("nvcryptx") + "\\control.bmp");
    // At least 41 pixels each way keeps the corner probes at 2 and w - 3 and the three-pixel walks
    // inside separate regions of the image.
    ASSERT_GT(image.width, 40);
    ASSERT_GT(image.height, 40);
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
    const int w = image.width, h = image.height;
    // White corners (outside the ellipse) and centre; the outline touches each side's middle.
    for (auto [x, y] : {std::pair{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}, {w / 2, h / 2}})
        EXPECT_EQ(image.At(x, y), white) << x << "," << y;
    // Walks three pixels from (x0, y0) in steps of (dx, dy); for (0, h / 2, 1, 0) it looks at x =
    // 0, 1 and 2 on the middle row, so an outline drawn one or two pixels in from the edge still
    // counts.
    auto blackNear = [&](int x0, int y0, int dx, int dy) {
        for (int i = 0; i < 3; ++i)
            if (image.At(x0 + i * dx, y0 + i * dy) == black) return true;
        return false;
    };
    EXPECT_TRUE(blackNear(0, h / 2, 1, 0));
    EXPECT_TRUE(blackNear(w - 1, h / 2, -1, 0));
    EXPECT_TRUE(blackNear(w / 2, 0, 0, 1));
    EXPECT_TRUE(blackNear(w / 2, h - 1, 0, -1));
    // ... and not the corners' diagonal: an ellipse, not a rectangle.
    EXPECT_FALSE(blackNear(0, 0, 1, 1));
}

TEST_F(CryptoControl, StatusStateClassInfoAndNoAboutBox) {
    IUnknown* control = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(control, nullptr);

    IOleObject* object = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    // The misc status is compared as one whole mask, so any flag added or dropped fails the test.
    EXPECT_EQ(status, 0x20491u);
    LPOLESTR userType = nullptr;
    EXPECT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &userType), S_OK);
    EXPECT_STREQ(userType, L"Norvane Ambrel Crypto Control V1.2");
    // GetUserType allocates the string for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(userType);
    object->Release();

    // The state is the version 1.0 alone, and it loads back.
    IPersistStreamInit* persist = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    // IPersistStreamInit requires InitNew (or Load) before Save, so the state saved is the freshly
    // initialised one.
    EXPECT_EQ(persist->InitNew(), S_OK);
    IStream* stream = nullptr;
    // A stream over a growing HGLOBAL that is freed with the stream's last Release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
    STATSTG stat{};
    // STATFLAG_NONAME leaves no name string to free.
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    LARGE_INTEGER zero{};
    // Save leaves the seek pointer at the end of the stream, so it is rewound before reading the
    // four bytes.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    BYTE saved[4] = {};
    ULONG read = 0;
    stream->Read(saved, 4, &read);
    EXPECT_EQ(std::vector<BYTE>(saved, saved + 4), (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00}));
    persist->Release();
    // A second, separate instance proves the saved bytes load into a fresh control, not just back
    // into the one that wrote them.
    IPersistStreamInit* again = Create<IPersistStreamInit>(IID_IPersistStreamInit);
    ASSERT_NE(again, nullptr);
    // Rewound again because the Read above moved the pointer to the end.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(again->Load(stream), S_OK);
    again->Release();
    stream->Release();

    // Registered as type library 1.0, answered by the registered 1.2.
    IProvideClassInfo2* classInfo = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo)), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(classInfo->GetClassInfo(&info), S_OK);
    BSTR name = nullptr;
    // MEMBERID_NIL asks for the documentation of the type itself, here the coclass name.
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, L"Nvcryptx");
    SysFreeString(name);
    ITypeLib* lib = nullptr;
    UINT index = 0;
    ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
    TLIBATTR* attr = nullptr;
    lib->GetLibAttr(&attr);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 2);
    lib->ReleaseTLibAttr(attr);
    lib->Release();
    info->Release();
    GUID events{};
    // The default source interface is the events dispinterface that a container would connect to.
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, DIID__DNvcryptxEvents);
    classInfo->Release();

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    LPOLESTR about = const_cast<LPOLESTR>(L"AboutBox");
    DISPID id = 0;
    // The About box is checked by both routes: its name is unknown, and its standard DISPID is no
    // member either.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &about, 1, 0, &id), DISP_E_UNKNOWNNAME);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(DISPID_ABOUTBOX, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    dispatch->Release();
    control->Release();
}

// OleCreatePropertyFrame with the control's one page: "General" on the tab, the dialog's
// text inside.
TEST_F(CryptoControl, ThePropertyFrameShowsThePage) {
    IUnknown* control = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(control, nullptr);
    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID list{};
    // GetPages allocates pElems with the task allocator; the list is used for the frame below and
    // freed only afterwards.
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], CLSID_NvcryptxPropPage);
    pages->Release();

    std::vector<std::string> statics, tabs;
    {
        // OleCreatePropertyFrame is modal and returns only when the frame closes, so the tab and
        // static texts are gathered in the watcher's callback while the frame is open; the block
        // scope ends the watcher before the checks.
        nvtest::DialogWatcher watcher("Crypto frame", IDCANCEL, [&](HWND frame) {
            statics = nvtest::TextsOf(frame, "Static");
            tabs = nvtest::TabTexts(frame);
            nvtest::SaveWindowImage(frame, nvtest::ArtefactDir("nvcryptx") + "\\page.bmp");
        });
        // One object is handed to the frame with the page list from GetPages; 0x409 is the US
        // English locale.
        EXPECT_EQ(OleCreatePropertyFrame(nullptr, 10, 10, L"Crypto frame", 1, &control, list.cElems, list.pElems,
                                         0x409, 0, nullptr),
                  S_OK);
        EXPECT_TRUE(watcher.Found());
    }
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(tabs, std::vector<std::string>{"General"});
    // The static text is matched character for character as it stands in the dialog resource, so
    // editing the dialog's wording means editing this string too.
    EXPECT_NE(std::find(statics.begin(), statics.end(), "Properties aren't avaliable for now"), statics.end());
    control->Release();
}

}  // namespace
