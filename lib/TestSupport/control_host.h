// Containers for tests of ActiveX controls (they run under xvfb-run): the platform's ATL host
// window holding a control created from its ProgID, a message pump, the tab captions of a
// property frame, and a test fixture for a control library.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pe_image.h"
#include "window_watcher.h"

namespace nvtest {

// Runs the thread's messages for `milliseconds`.
inline void PumpMessages(DWORD milliseconds) {
    const DWORD end = GetTickCount() + milliseconds;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// The captions of the tabs of every tab control in `frame` (a property frame's pages).
inline std::vector<std::string> TabTexts(HWND frame) {
    std::vector<std::string> tabs;
    for (HWND w : Descendants(frame)) {
        if (ClassNameOf(w) != "SysTabControl32") continue;
        const int count = static_cast<int>(SendMessageA(w, TCM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[128] = {};
            TCITEMA item{};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof(text);
            SendMessageA(w, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            tabs.push_back(text);
        }
    }
    return tabs;
}

// A top-level frame (a grey popup, topmost) holding an ATL host window ("AtlAxWin" of the
// platform's atl.dll) that creates the control of `progId`, activates it in place and lets
// it paint. The caller has initialised OLE. Ok() says whether the control is there.
class AtlHost {
public:
    AtlHost(const wchar_t* progId, int width, int height) {
        atl_ = LoadLibraryW(L"atl.dll");
        if (atl_ == nullptr) return;
        auto init = reinterpret_cast<BOOL(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(atl_, "AtlAxWinInit")));
        auto get = reinterpret_cast<HRESULT(WINAPI*)(HWND, IUnknown**)>(
            reinterpret_cast<void*>(GetProcAddress(atl_, "AtlAxGetControl")));
        if (init == nullptr || get == nullptr) return;
        // Under Wine a second AtlAxWinInit in one process fails because its window class
        // exists already; the class is all a host needs.
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof existing;
        if (!init() && !GetClassInfoExW(atl_, L"AtlAxWin", &existing)) return;
        top_ = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"control host", WS_POPUP | WS_VISIBLE | SS_GRAYRECT, 40, 40,
                               width + 40, height + 40, nullptr, nullptr, nullptr, nullptr);
        host_ = CreateWindowExW(0, L"AtlAxWin", progId, WS_CHILD | WS_VISIBLE, 20, 20, width, height, top_, nullptr,
                                nullptr, nullptr);
        PumpMessages(500);
        if (host_ == nullptr || get(host_, &control_) != S_OK || control_ == nullptr) return;
        IOleWindow* window = nullptr;
        if (control_->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)) == S_OK) {
            window->GetWindow(&controlWindow_);
            window->Release();
        }
        if (controlWindow_ != nullptr) {
            RedrawWindow(controlWindow_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            PumpMessages(200);
        }
    }
    ~AtlHost() {
        if (control_ != nullptr) control_->Release();
        if (top_ != nullptr) DestroyWindow(top_);
        PumpMessages(100);
    }
    AtlHost(const AtlHost&) = delete;
    AtlHost& operator=(const AtlHost&) = delete;

    bool Ok() const { return controlWindow_ != nullptr; }
    IUnknown* Control() const { return control_; }
    HWND ControlWindow() const { return controlWindow_; }  // the control's in-place window
    HWND Frame() const { return top_; }

private:
    HMODULE atl_ = nullptr;
    HWND top_ = nullptr;
    HWND host_ = nullptr;
    IUnknown* control_ = nullptr;
    HWND controlWindow_ = nullptr;
};

// A test of a control library (`file`, in the folder of the built programs): OLE started on
// the test's thread, the library loaded and registered before each test, unregistered and
// freed after it.
class ControlLibraryTest : public ::testing::Test {
protected:
    explicit ControlLibraryTest(std::string file) : file_(std::move(file)) {}

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        lib_ = LoadLibraryA(BinPath(file_).c_str());
        ASSERT_NE(lib_, nullptr);
        ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    }
    void TearDown() override {
        EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
        FreeLibrary(lib_);
        OleUninitialize();
    }

    // One of the library's parameterless exports (DllRegisterServer and the like).
    HRESULT CallExport(const char* name) {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        auto f = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(lib_, name)));
        return f != nullptr ? f() : E_NOTIMPL;
    }

    template <class I>
    I* CreateObject(REFCLSID clsid, REFIID iid) {
        I* out = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&out)), S_OK);
        return out;
    }

    HMODULE lib_ = nullptr;

private:
    std::string file_;
};

}  // namespace nvtest

#endif  // _WIN32
