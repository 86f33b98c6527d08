// A property page over a dialog resource: the frame asks for its caption and size, places
// the dialog in its own window, shows it and takes it down again. The pages of the controls
// set nothing, so the page is never dirty and Apply has nothing to do.
#include <string>
#include <vector>

#include "nvfw/nvfw.h"
#include "single_interface.h"

namespace nvfw {

namespace {

// Pages are made by PropertyPageClass, a class entry that the module's factory reaches through its
// CLSID and that also writes and removes the page's registry keys. Each PropertyPage adds itself
// to the module's object count for its whole life, so DllCanUnloadNow answers S_FALSE while any
// page is alive. The frame's calls share one state, the dialog handle: Activate creates it, Show
// and Move act on it and refuse without it, and Deactivate destroys it. The dialog procedure only
// accepts WM_INITDIALOG, so the dialog shows the resource's controls and handles no commands.
INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

class PropertyPage : public detail::SingleInterface<IPropertyPage> {
public:
    explicit PropertyPage(const PropertyPageClassInfo& info) : SingleInterface(IID_IPropertyPage), info_(info) {
        Module::Instance().ObjectCreated();
    }

    // The new site is AddRef'd before the old one is released, so passing the same site again
    // cannot free it in between; null just drops the held site.
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        if (site != nullptr) site->AddRef();
        if (site_ != nullptr) site_->Release();
        site_ = site;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        // Only one dialog at a time: a second Activate without a Deactivate is refused.
        if (dialog_ != nullptr) return E_UNEXPECTED;
        dialog_ = CreateDialogParamW(Module::Instance().Handle(), MAKEINTRESOURCEW(info_.dialogId), parent, PageProc, 0);
        if (dialog_ == nullptr) return E_OUTOFMEMORY;
        // A null rect leaves the dialog where its resource places it.
        if (rect != nullptr) Move(rect);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Deactivate() override {
        // Safe to call twice, and the destructor relies on that.
        if (dialog_ != nullptr) DestroyWindow(dialog_);
        dialog_ = nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (info == nullptr) return E_POINTER;
        std::wstring caption;
        try {
            // Building the std::wstring can throw; a missing string gives an empty caption, which
            // still becomes a one-character terminated title.
            caption = LoadResourceText(info_.captionStringId);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // The frame frees the title with CoTaskMemFree. For example, the caption "Color" needs (5
        // + 1) * 2 = 12 bytes.
        auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((caption.size() + 1) * sizeof(wchar_t)));
        if (title == nullptr) return E_OUTOFMEMORY;
        std::memcpy(title, caption.c_str(), (caption.size() + 1) * sizeof(wchar_t));
        info->cb = sizeof(*info);
        info->pszTitle = title;
        // If the dialog cannot be created, the size is 0 by 0.
        info->size = DialogSize();
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        // Objects are released before the argument check, so even a failing call leaves none held.
        ReleaseObjects();
        if (count > 0 && objects == nullptr) return E_POINTER;
        try {
            // Reserving first means push_back cannot throw after an AddRef. Null entries are
            // skipped, so objects_ can be shorter than count.
            objects_.reserve(count);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        for (ULONG i = 0; i < count; ++i) {
            if (objects[i] == nullptr) continue;
            objects[i]->AddRef();
            objects_.push_back(objects[i]);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (dialog_ == nullptr) return E_UNEXPECTED;
        ShowWindow(dialog_, static_cast<int>(command));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
        if (rect == nullptr) return E_POINTER;
        if (dialog_ == nullptr) return E_UNEXPECTED;
        MoveWindow(dialog_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    // Private, so only Release's delete can run it.
    ~PropertyPage() override {
        Deactivate();
        ReleaseObjects();
        if (site_ != nullptr) site_->Release();
        Module::Instance().ObjectDestroyed();
    }

    void ReleaseObjects() {
        for (IUnknown* o : objects_) o->Release();
        objects_.clear();
    }

    // The dialog's size in pixels, measured on a hidden copy (dialog units depend on the
    // dialog's font).
    SIZE DialogSize() const {
        SIZE size{0, 0};
        HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    Module::Instance().Handle(), nullptr);
        if (host == nullptr) return size;
        HWND dialog =
            CreateDialogParamW(Module::Instance().Handle(), MAKEINTRESOURCEW(info_.dialogId), host, PageProc, 0);
        if (dialog != nullptr) {
            RECT r;
            GetWindowRect(dialog, &r);
            size.cx = r.right - r.left;
            size.cy = r.bottom - r.top;
            DestroyWindow(dialog);
        }
        DestroyWindow(host);
        return size;
    }

    PropertyPageClassInfo info_;
    IPropertyPageSite* site_ = nullptr;
    std::vector<IUnknown*> objects_;
    HWND dialog_ = nullptr;
};

}  // namespace

// info.clsid is dereferenced at once, so it must not be null.
PropertyPageClass::PropertyPageClass(const PropertyPageClassInfo& info) : ClassEntry(*info.clsid), info_(info) {}

HRESULT PropertyPageClass::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* page = new (std::nothrow) PropertyPage(info_);
    if (page == nullptr) return E_OUTOFMEMORY;
    // QueryInterface takes its own reference and Release drops the initial one; if iid is refused,
    // the page is deleted here.
    HRESULT hr = page->QueryInterface(iid, out);
    page->Release();
    return hr;
}

HRESULT PropertyPageClass::Register(const std::wstring& modulePath) {
    const std::wstring key = L"CLSID\\" + GuidText(*info_.clsid);
    // A missing name string writes an empty default value rather than failing.
    HRESULT hr = SetRegistryText(key, nullptr, LoadResourceText(info_.nameStringId));
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\InprocServer32", nullptr, modulePath);
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    // The ProgID keys are written only when a progId is given; the first failing write stops the
    // rest.
    if (SUCCEEDED(hr) && info_.progId != nullptr) {
        const std::wstring progId = Widen(info_.progId);
        hr = SetRegistryText(key + L"\\ProgID", nullptr, progId);
        if (SUCCEEDED(hr)) hr = SetRegistryText(progId, nullptr, LoadResourceText(info_.nameStringId));
        if (SUCCEEDED(hr)) hr = SetRegistryText(progId + L"\\CLSID", nullptr, GuidText(*info_.clsid));
    }
    return hr;
}

HRESULT PropertyPageClass::Unregister() {
    // Both deletes are attempted, and the CLSID error wins over the ProgID error; a key that is
    // already gone counts as success.
    HRESULT hr = DeleteRegistryTree(L"CLSID\\" + GuidText(*info_.clsid));
    if (info_.progId != nullptr) {
        HRESULT p = DeleteRegistryTree(Widen(info_.progId));
        if (SUCCEEDED(hr)) hr = p;
    }
    return hr;
}

}  // namespace nvfw
