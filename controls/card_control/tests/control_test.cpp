// The control NVAmbrelX in a real container (the platform's ATL host window): it is created
// from its ProgID, activated and drawn; its About box (dialog 1) and its property page (dialog
// 200 in the property frame) are shown and closed by a helper thread. Screenshots land in
// <build>/test-artefacts/nvambrel.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_host.h"
#include "pe_image.h"
#include "window_capture.h"
#include "window_watcher.h"

namespace {

// Drives the control through its COM interfaces the way a container would. One test hosts it in a
// window and checks its misc status, its drawing and its About box. The other creates it bare with
// CoCreateInstance and checks its property-page list, the property frame opened two ways, and a
// save and load through IPersistStreamInit. Dialogs block the calling thread, so each one is
// opened inside a scope that holds a watcher. The watcher's callback gathers static texts, tab
// names and a screenshot, and the checks on those run after the scope closes.
constexpr CLSID kClsidPelmCtrl = {0x60E74AA6, 0x242B, 0x47BF, {0xA5, 0x2E, 0x36, 0x87, 0x62, 0x44, 0x28, 0x30}};
constexpr CLSID kClsidPelmPropPage = {0x68F99D3E, 0x3589, 0x49FC, {0x9F, 0xF2, 0xE9, 0xC4, 0x41, 0xBD, 0x3C, 0x28}};

// Matches whole strings only, so a static text that merely contains the wanted words does not
// count.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class PelmControl : public nvtest::ControlLibraryTest {
protected:
    PelmControl() : ControlLibraryTest("NVAmbrel1.dll") {}
};

TEST_F(PelmControl, HostedDrawnAndItsAboutBox) {
    nvtest::AtlHost host(L"PELM.PelmCtrl.1", 200, 120);
    ASSERT_TRUE(host.Ok());
    IUnknown* control = host.Control();
    IOleObject* ole = nullptr;
    // QueryInterface adds a reference, released right after the status is read; the control
    // pointer itself comes from the host and is not released here.
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    DWORD misc = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    // The whole status word is compared, so any added or dropped flag fails the test.
    EXPECT_EQ(misc, 0x20191u);
    ole->Release();
    HWND own = host.ControlWindow();

    // The placeholder: white, with an ellipse drawn in the default pen inside the bounds.
    RedrawWindow(own, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    nvtest::PumpMessages(300);
    nvtest::WindowImage image = nvtest::CaptureWindow(own);
    // Guards the sampling below: the centre, the pixel at (1,1) and the left half of the middle
    // row must lie inside an image of real size.
    ASSERT_GT(image.width, 20);
    EXPECT_EQ(image.At(image.width / 2, image.height / 2), RGB(255, 255, 255));
    EXPECT_EQ(image.At(1, 1), RGB(255, 255, 255));
    int dark = 0;
    // Walks the middle row from the left border to the centre; an ellipse inside the bounds must
    // cross that row there, so at least one black pixel is expected, while the white centre shows
    // the inside is not painted dark.
    for (int x = 0; x < image.width / 2; ++x) dark += image.At(x, image.height / 2) == RGB(0, 0, 0);
    EXPECT_GE(dark, 1) << "the ellipse's left edge";
    nvtest::SaveImage(image, nvtest::ArtefactDir("nvambrel") + "\\control.bmp");

    // AboutBox (DISPID -552) shows dialog 1 until its OK button is pressed.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    std::vector<std::string> texts;
    {
        // The capture happens in the callback because the About box no longer exists once the
        // method call returns.
        nvtest::DialogWatcher watcher("About Pelm Control", IDOK, [&](HWND dialog) {
            texts = nvtest::TextsOf(dialog, "Static");
            nvtest::SaveWindowImage(dialog, nvtest::ArtefactDir("nvambrel") + "\\about.bmp");
        });
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // Invoke does not return until the About box is dismissed, so the watcher must exist
        // before this call; no arguments, result or exception info are passed.
        EXPECT_EQ(dispatch->Invoke(DISPID_ABOUTBOX, IID_NULL, 0x409, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_TRUE(watcher.Found());
    }
    // Checked after the watcher's scope; if the box never appeared, texts stays empty and this
    // fails along with Found.
    EXPECT_TRUE(Contains(texts, "NVAmbrelX Control, Version 1.0"));
    dispatch->Release();
}

TEST_F(PelmControl, PropertyPagePropertiesVerbAndPersistence) {
    IUnknown* control = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidPelmCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID ids{};
    // GetPages allocates pElems with the COM task allocator, so the caller frees it below with
    // CoTaskMemFree once the single page CLSID has been compared.
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(ids.pElems[0], kClsidPelmPropPage));
    CoTaskMemFree(ids.pElems);
    pages->Release();

    std::vector<std::string> texts, tabs;
    {
        nvtest::DialogWatcher watcher("Pelm", IDOK, [&](HWND frame) {
            texts = nvtest::TextsOf(frame, "Static");
            tabs = nvtest::TabTexts(frame);
            nvtest::SaveWindowImage(frame, nvtest::ArtefactDir("nvambrel") + "\\property-page.bmp");
        }, 600);
        CLSID page = kClsidPelmPropPage;
        // Opens a modal frame with no owner window for one object and one page; it returns only
        // after the frame is closed, which is why the watcher is built first.
        EXPECT_EQ(OleCreatePropertyFrame(nullptr, 10, 10, L"Pelm", 1, &control, 1, &page, 0x409, 0, nullptr), S_OK);
        EXPECT_TRUE(watcher.Found());
    }
    EXPECT_TRUE(Contains(texts, "Properties aren't avaliable for now"));
    EXPECT_TRUE(Contains(tabs, "General"));

    // The Properties verb opens the same frame, captioned with the control's name.
    IOleObject* ole = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    {
        // No callback: only that a window with this caption appeared is checked.
        nvtest::DialogWatcher watcher("Norvane Ambrel Control V1.0", IDOK, nullptr, 600);
        EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
        EXPECT_TRUE(watcher.Found());
    }
    ole->Release();

    // Persistence: the version 1.0 is written, and a control stored by another version loads.
    IPersistStreamInit* persist = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    IStream* stream = nullptr;
    // Passing TRUE makes the stream own its HGLOBAL, so the memory fetched below stays valid only
    // until stream->Release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
    HGLOBAL memory = nullptr;
    GetHGlobalFromStream(stream, &memory);
    const BYTE* saved = static_cast<const BYTE*>(GlobalLock(memory));
    // Only the first four saved bytes are compared; anything written after them is not checked.
    EXPECT_EQ(std::vector<BYTE>(saved, saved + 4), (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00}));
    // Unlocked before the stream is released, because releasing frees the memory.
    GlobalUnlock(memory);
    stream->Release();
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    const BYTE other[4] = {0x00, 0x00, 0x02, 0x00};
    // Differs from the saved header only in the third byte, so Load must accept a value other than
    // the one Save writes.
    stream->Write(other, sizeof other, nullptr);
    LARGE_INTEGER zero{};
    // Write leaves the seek pointer after the four bytes, and Load reads from the current
    // position, so the stream is rewound first.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(persist->Load(stream), S_OK);
    stream->Release();
    persist->Release();
    control->Release();
}

}  // namespace
