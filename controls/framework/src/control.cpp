// What a container needs of a control: creation, site, in-place activation with a child
// window that paints through the control's drawing hook, drawing into any device context,
// persistence of the version exchange, class information, the property page and the
// Properties verb, an empty set of connection points; and the control class's registration.
#include <cstdio>
#include <cwchar>
#include <string>

#include "nvfw/nvfw.h"
#include "single_interface.h"

namespace nvfw {

namespace {

// The window class that every control window is created from; RegisterWindowClass registers it
// once per module and later calls find it already there.
const wchar_t kWindowClass[] = L"NVFWControlWindow";
// The property-bag name under which the persisted version is read and written.
const wchar_t kVersionProperty[] = L"_Version";
// The stream that IPersistStorage Load and Save use inside the container's storage.
const wchar_t kContentsStream[] = L"Contents";

// The member is set to null before Release runs, so anything that Release triggers and that
// re-enters the control already finds the member empty and cannot release it twice.
template <class I>
void ReleaseAndClear(I*& p) {
    if (p != nullptr) {
        I* held = p;
        p = nullptr;
        held->Release();
    }
}

// Copies exactly `length` characters and adds the terminator, so `text` need not end in one. The
// result is CoTaskMemAlloc memory that the receiver frees with CoTaskMemFree; it is null when
// allocation fails.
LPOLESTR TaskText(const wchar_t* text, size_t length) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
    if (out != nullptr) {
        std::memcpy(out, text, length * sizeof(wchar_t));
        out[length] = L'\0';
    }
    return out;
}

// The length comes from the string's size, so the copy stops there even if the string has an
// embedded null.
LPOLESTR TaskText(const std::wstring& text) { return TaskText(text.c_str(), text.size()); }

// The verbs DoVerb carries out, as a container's verb menu shows them. The control persists
// nothing that a verb changes, so none of them dirties it. Properties comes last: a control
// without a page leaves it off.
struct Verb {
    LONG verb;
    const wchar_t* text;
    DWORD attributes;
};
// The order matters: EnumVerbs hides Properties by shortening the count by one, which only works
// while Properties is the last entry.
const Verb kVerbs[] = {
    {OLEIVERB_PRIMARY, L"&Edit", OLEVERBATTRIB_ONCONTAINERMENU | OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_SHOW, L"&Show", OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_UIACTIVATE, L"&Activate", OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_INPLACEACTIVATE, L"&In-place Activate", OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_HIDE, L"&Hide", OLEVERBATTRIB_NEVERDIRTIES},
    {OLEIVERB_PROPERTIES, L"&Properties...", OLEVERBATTRIB_ONCONTAINERMENU | OLEVERBATTRIB_NEVERDIRTIES},
};
// Six entries, so the enumerator offers six verbs with a property page and five without.
constexpr ULONG kAllVerbs = sizeof(kVerbs) / sizeof(kVerbs[0]);

// The enumerator of EnumVerbs over the first `count` verbs. It counts as one of the module's
// objects: the verb table it walks lives in the library. The caller owns each verb's text
// (CoTaskMemFree).
class VerbEnumerator : public detail::SingleInterface<IEnumOLEVERB> {
public:
    // `count` is how many leading entries of kVerbs the enumerator may return, and `position` is
    // the next one it will return. ObjectCreated here is paired with ObjectDestroyed in the
    // destructor.
    explicit VerbEnumerator(ULONG count, ULONG position = 0)
        : SingleInterface(IID_IEnumOLEVERB), count_(count), position_(position) {
        Module::Instance().ObjectCreated();
    }

    // Returns verbs from `position_` up to `count_`. For example, at position 4 of 6, a request
    // for 3 fills two entries, sets fetched to 2, moves to 6 and returns S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLEVERB verbs, ULONG* fetched) override {
        // Zeroed first so that every early return reports nothing fetched.
        if (fetched != nullptr) *fetched = 0;
        if (count == 0) return S_OK;
        if (verbs == nullptr) return E_POINTER;
        // The enumerator convention: a request for more than one element must have somewhere to
        // report how many were filled.
        if (count > 1 && fetched == nullptr) return E_INVALIDARG;
        ULONG n = 0;
        // Stops at whichever comes first, the caller's count or the end of this enumerator's
        // range.
        while (n < count && position_ + n < count_) {
            const Verb& v = kVerbs[position_ + n];
            LPOLESTR text = TaskText(v.text, std::wcslen(v.text));
            if (text == nullptr) {
                // All or nothing: the caller gets no half-filled array to free.
                for (ULONG i = 0; i < n; ++i) {
                    CoTaskMemFree(verbs[i].lpszVerbName);
                    verbs[i].lpszVerbName = nullptr;
                }
                return E_OUTOFMEMORY;
            }
            verbs[n].lVerb = v.verb;
            verbs[n].lpszVerbName = text;
            // Every verb is shown as an enabled text item, whatever its attributes.
            verbs[n].fuFlags = MF_STRING | MF_ENABLED;
            verbs[n].grfAttribs = v.attributes;
            ++n;
        }
        // The position only advances after every text copy has succeeded, so a failed call leaves
        // the enumerator where it was.
        position_ += n;
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // This never wraps, because Next and Skip never move position_ past count_.
        const ULONG left = count_ - position_;
        // Skipping past the end parks the enumerator at the end. For example, at 4 of 5, Skip(3)
        // sets the position to 5 and returns S_FALSE.
        if (count > left) {
            position_ = count_;
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The clone starts at the same position and then moves on its own.
    HRESULT STDMETHODCALLTYPE Clone(IEnumOLEVERB** out) override {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) VerbEnumerator(count_, position_);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Private, so code outside the class hierarchy cannot delete it directly or make one on the
    // stack.
    ~VerbEnumerator() override { Module::Instance().ObjectDestroyed(); }

    const ULONG count_;
    ULONG position_;
};

// The control's connection points: none. Counts as one of the module's objects while a
// client holds it, as the verb enumerator does.
class EmptyConnectionPoints : public detail::SingleInterface<IEnumConnectionPoints> {
public:
    EmptyConnectionPoints() : SingleInterface(IID_IEnumConnectionPoints) { Module::Instance().ObjectCreated(); }
    // There is nothing to return: any nonzero request yields S_FALSE and writes no pointers.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint**, ULONG* fetched) override {
        if (fetched != nullptr) *fetched = 0;
        return count == 0 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) EmptyConnectionPoints();
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~EmptyConnectionPoints() override { Module::Instance().ObjectDestroyed(); }
};

// Returning TRUE to WM_INITDIALOG lets the system set the focus. OK and Cancel close the dialog
// with the button's id as its result.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// The version-independent ProgID: the ProgID without a trailing ".<number>".
std::wstring IndependentProgId(const std::wstring& progId) {
    // Only the text after the last dot is tested. "A.B.1" gives "A.B". "A.B" stays as it is
    // because "B" is not all digits. "A.B." stays because nothing follows the dot.
    const size_t dot = progId.find_last_of(L'.');
    if (dot != std::wstring::npos && dot + 1 < progId.size() &&
        progId.find_first_not_of(L"0123456789", dot + 1) == std::wstring::npos) {
        return progId.substr(0, dot);
    }
    return progId;
}

// Returns true whether the class was registered by this call or by an earlier one. Registration is
// per module instance.
bool RegisterWindowClass() {
    HINSTANCE instance = Module::Instance().Handle();
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, kWindowClass, &existing)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once the control is attached
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Life and IUnknown

ControlBase::ControlBase(const ControlInfo& info) : info_(info) { Module::Instance().ObjectCreated(); }

// The user data is cleared before DestroyWindow, so the messages sent during destruction reach
// WindowProc with no control pointer and never touch an object that is being torn down.
ControlBase::~ControlBase() {
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
    // Releases the in-place objects before the sites and sinks. ObjectDestroyed comes last, once
    // nothing more of the control is used.
    ReleaseAndClear(uiWindow_);
    ReleaseAndClear(frame_);
    ReleaseAndClear(inPlaceSite_);
    ReleaseAndClear(site_);
    ReleaseAndClear(adviseHolder_);
    ReleaseAndClear(viewSink_);
    Module::Instance().ObjectDestroyed();
}

// IUnknown is always answered through the IDispatch base, so every request for it yields the same
// pointer, as COM identity requires. The control's own dispatch IID, when given, is answered the
// same way.
HRESULT STDMETHODCALLTYPE ControlBase::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || (info_.dispIid != nullptr && iid == *info_.dispIid)) {
        *out = static_cast<IDispatch*>(this);
    } else if (iid == IID_IOleObject) {
        *out = static_cast<IOleObject*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject) {
        *out = static_cast<IOleInPlaceObject*>(this);
    } else if (iid == IID_IOleInPlaceActiveObject) {
        *out = static_cast<IOleInPlaceActiveObject*>(this);
    } else if (iid == IID_IViewObject || iid == IID_IViewObject2) {
        *out = static_cast<IViewObject2*>(this);
    } else if (iid == IID_IOleControl) {
        *out = static_cast<IOleControl*>(this);
    } else if (iid == IID_IPersist || iid == IID_IPersistStreamInit || iid == IID_IPersistStream) {
        // IPersistStream's methods are the first of IPersistStreamInit's, in the same order.
        *out = static_cast<IPersistStreamInit*>(this);
    } else if (iid == IID_IPersistPropertyBag) {
        *out = static_cast<IPersistPropertyBag*>(this);
    } else if (iid == IID_IPersistStorage) {
        *out = static_cast<IPersistStorage*>(this);
    } else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
        *out = static_cast<IProvideClassInfo2*>(this);
    } else if (iid == IID_ISpecifyPropertyPages) {
        *out = static_cast<ISpecifyPropertyPages*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else {
        // Unknown interfaces leave `*out` null and take no reference.
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The count is held in refs_, and each successful QueryInterface adds one through this call.
ULONG STDMETHODCALLTYPE ControlBase::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE ControlBase::Release() {
    // The count is copied into a local before a possible delete, because the member no longer
    // exists afterwards.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// One type description, the one GetTypeInfo obtains for the dispatch IID.
HRESULT STDMETHODCALLTYPE ControlBase::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) {
    return detail::DispatchTypeInfo(info_.dispIid, index, lcid, out);
}

// ---------------------------------------------------------------------------------------
// About box and property frame

void ControlBase::AboutBox() {
    // A control without an about dialog resource does nothing here.
    if (info_.aboutDialogId == 0) return;
    // The dialog is modal and has no owner window. It returns when OK or Cancel is pressed.
    DialogBoxParamW(Module::Instance().Handle(), MAKEINTRESOURCEW(info_.aboutDialogId), nullptr, AboutProc, 0);
}

// It needs both a page and a CLSID; EnumVerbs tests the same pair to decide whether to offer the
// Properties verb.
HRESULT ControlBase::ShowProperties() {
    if (info_.propPage == nullptr || info_.clsid == nullptr) return E_NOTIMPL;
    HWND parent = nullptr;
    // While in-place active, the frame is owned by the container's window; otherwise it has no
    // owner.
    if (inPlaceSite_ != nullptr) inPlaceSite_->GetWindow(&parent);
    IUnknown* self = static_cast<IDispatch*>(this);
    CLSID page = *info_.propPage;
    std::wstring caption = LoadResourceText(info_.userTypeNameId);
    AddRef();  // the frame may outlive the container's last reference
    // The frame is modal and shows one page for this one object, with the user type name as its
    // caption.
    HRESULT hr = OleCreatePropertyFrame(parent, 0, 0, caption.c_str(), 1, &self, 1, &page, LOCALE_USER_DEFAULT, 0,
                                        nullptr);
    Release();
    return hr;
}

// ---------------------------------------------------------------------------------------
// IOleObject

HRESULT STDMETHODCALLTYPE ControlBase::SetClientSite(IOleClientSite* site) {
    // The new site is referenced before the old one is released, so passing the current site again
    // cannot free it on the way.
    if (site != nullptr) site->AddRef();
    ReleaseAndClear(site_);
    site_ = site;
    return S_OK;
}

// The caller receives its own reference, or null when no site is set.
HRESULT STDMETHODCALLTYPE ControlBase::GetClientSite(IOleClientSite** site) {
    if (site == nullptr) return E_POINTER;
    *site = site_;
    if (site_ != nullptr) site_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::Close(DWORD) {
    // The extra reference keeps the object alive until the final Release, even if the container
    // drops its last one during deactivation or SendOnClose.
    AddRef();  // the container may drop its references while we notify it
    InPlaceDeactivate();
    if (adviseHolder_ != nullptr) adviseHolder_->SendOnClose();
    Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                                              LPCRECT rect) {
    // std::wstring work inside activation can throw, and an exception must not cross the COM
    // boundary.
    try {
        switch (verb) {
            case OLEIVERB_PRIMARY:
            case OLEIVERB_SHOW:
            case OLEIVERB_UIACTIVATE:
                return ActivateInPlace(true, site, parent, rect);
            case OLEIVERB_INPLACEACTIVATE:
                return ActivateInPlace(false, site, parent, rect);
            case OLEIVERB_HIDE:
                // Hide ends UI activation and hides the window but keeps the control in-place
                // active, so Show can bring it back without new negotiation.
                UIDeactivate();
                if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
                return S_OK;
            case OLEIVERB_PROPERTIES:
                return ShowProperties();
            default:
                // Unknown positive verbs get the success code OLEOBJ_S_INVALIDVERB; unknown
                // negative (reserved) verbs get E_NOTIMPL.
                return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
        }
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The control's own verbs rather than the registry's: registration writes no Verb keys, and
// the list is what DoVerb carries out.
HRESULT STDMETHODCALLTYPE ControlBase::EnumVerbs(IEnumOLEVERB** out) {
    if (out == nullptr) return E_POINTER;
    // For example, a control with no property page gets an enumerator over the first five verbs,
    // without Properties.
    const bool withPage = info_.propPage != nullptr && info_.clsid != nullptr;  // what ShowProperties needs
    *out = new (std::nothrow) VerbEnumerator(withPage ? kAllVerbs : kAllVerbs - 1);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Answers with the same CLSID as GetClassID, and with E_UNEXPECTED when the control has none.
HRESULT STDMETHODCALLTYPE ControlBase::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

HRESULT STDMETHODCALLTYPE ControlBase::GetUserType(DWORD, LPOLESTR* name) {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    // LoadResourceText and the string it returns can throw. Either failure is reported as
    // E_OUTOFMEMORY with `*name` left null.
    try {
        *name = TaskText(LoadResourceText(info_.userTypeNameId));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Only the content aspect has an extent. The value is stored as given, with no check of its size.
HRESULT STDMETHODCALLTYPE ControlBase::SetExtent(DWORD aspect, SIZEL* size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    extent_ = *size;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::GetExtent(DWORD aspect, SIZEL* size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::Advise(IAdviseSink* sink, DWORD* cookie) {
    // The holder is created on the first Advise, so Unadvise and EnumAdvise before then have no
    // connections to act on.
    if (adviseHolder_ == nullptr) {
        HRESULT hr = CreateOleAdviseHolder(&adviseHolder_);
        if (FAILED(hr)) return hr;
    }
    return adviseHolder_->Advise(sink, cookie);
}

HRESULT STDMETHODCALLTYPE ControlBase::Unadvise(DWORD cookie) {
    if (adviseHolder_ == nullptr) return OLE_E_NOCONNECTION;
    return adviseHolder_->Unadvise(cookie);
}

HRESULT STDMETHODCALLTYPE ControlBase::EnumAdvise(IEnumSTATDATA** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // S_FALSE with a null enumerator means no sink has ever been advised.
    if (adviseHolder_ == nullptr) return S_FALSE;
    return adviseHolder_->EnumAdvise(out);
}

// The aspect is ignored: every aspect gets the same flags, the ones registration writes under
// MiscStatus\1.
HRESULT STDMETHODCALLTYPE ControlBase::GetMiscStatus(DWORD, DWORD* status) {
    if (status == nullptr) return E_POINTER;
    *status = info_.miscStatus;
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// In-place activation and the control's window

HRESULT ControlBase::ActivateInPlace(bool uiActivate, IOleClientSite* site, HWND, LPCRECT) {
    // A site passed to DoVerb takes precedence over the one from SetClientSite.
    if (site == nullptr) site = site_;
    if (site == nullptr) return E_UNEXPECTED;
    // Only the first activation negotiates with the container. Later calls, for instance DoVerb
    // Show after Hide, go straight to showing the window.
    if (inPlaceSite_ == nullptr) {
        IOleInPlaceSite* inPlace = nullptr;
        if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) {
            // The site is not in-place capable. This result is a success code, so the verb is
            // refused without failing the call.
            return OLEOBJ_S_CANNOT_DOVERB_NOW;
        }
        if (inPlace->CanInPlaceActivate() != S_OK) {
            inPlace->Release();
            return OLEOBJ_S_CANNOT_DOVERB_NOW;
        }
        inPlaceSite_ = inPlace;
        // Reported before the window context is asked for, the order in which a container expects
        // in-place activation.
        inPlaceSite_->OnInPlaceActivate();
        HWND parent = nullptr;
        RECT position{}, clip{};
        OLEINPLACEFRAMEINFO frameInfo{};
        frameInfo.cb = sizeof(frameInfo);
        inPlaceSite_->GetWindow(&parent);
        // Fills frame_ and uiWindow_, which are null here because deactivation and failures
        // release and clear them.
        inPlaceSite_->GetWindowContext(&frame_, &uiWindow_, &position, &clip, &frameInfo);
        // The window is placed at the position rectangle from the container; the parent and
        // rectangle passed to DoVerb are not used.
        HRESULT hr = CreateControlWindow(parent, position);
        if (FAILED(hr)) {
            // This undoes OnInPlaceActivate and the context, so the next attempt starts the
            // negotiation again.
            inPlaceSite_->OnInPlaceDeactivate();
            ReleaseAndClear(uiWindow_);
            ReleaseAndClear(frame_);
            ReleaseAndClear(inPlaceSite_);
            return hr;
        }
    }
    ShowWindow(window_, SW_SHOW);
    // uiActive_ stops a second UI activation from notifying the container again.
    if (uiActivate && !uiActive_) {
        uiActive_ = true;
        inPlaceSite_->OnUIActivate();
        std::wstring name = LoadResourceText(info_.userTypeNameId);
        // The frame and the document window both learn which object is active, under the control's
        // user type name.
        if (frame_ != nullptr) frame_->SetActiveObject(this, name.c_str());
        if (uiWindow_ != nullptr) uiWindow_->SetActiveObject(this, name.c_str());
    }
    return S_OK;
}

HRESULT ControlBase::CreateControlWindow(HWND parent, const RECT& position) {
    // Registers the window class on first use. Without a parent window there is nothing to create
    // a child window in.
    if (parent == nullptr || !RegisterWindowClass()) return E_FAIL;
    // The size is worked out from the rectangle: left 10 and right 110 give a width of 100.
    window_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, position.left,
                              position.top, position.right - position.left, position.bottom - position.top, parent,
                              nullptr, Module::Instance().Handle(), nullptr);
    if (window_ == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    // The control pointer is stored before the procedure is switched, so WindowProc finds the
    // control from its first message onward. Messages sent during CreateWindowExW went to
    // DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlBase::WindowProc));
    return S_OK;
}

LRESULT CALLBACK ControlBase::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A zero pointer, which the destructor and InPlaceDeactivate set before destroying the window,
    // makes every message fall through to DefWindowProcW.
    auto* self = reinterpret_cast<ControlBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
            case WM_ERASEBKGND:
                return 1;  // OnDraw paints every pixel
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(window, &ps);
                RECT client;
                GetClientRect(window, &client);
                // SaveDC and RestoreDC undo whatever the hook selected or changed, and EndPaint is
                // reached even when the hook throws.
                int saved = SaveDC(dc);
                try {
                    self->OnDraw(dc, client);
                } catch (...) {
                    // A drawing hook that fails leaves the window as it is.
                }
                RestoreDC(dc, saved);
                EndPaint(window, &ps);
                return 0;
            }
            // The last message a window gets. If the window is destroyed by its parent rather than
            // by the control, this still clears the control's handle. The comparison leaves alone
            // a handle that already names another window.
            case WM_NCDESTROY:
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                if (self->window_ == window) self->window_ = nullptr;
                break;
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Null with E_FAIL while the control has no window, that is, before in-place activation or after
// deactivation.
HRESULT STDMETHODCALLTYPE ControlBase::GetWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return window_ != nullptr ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE ControlBase::InPlaceDeactivate() {
    // A control that is not in-place active has nothing to undo.
    if (inPlaceSite_ == nullptr) return S_OK;
    UIDeactivate();
    if (window_ != nullptr) {
        HWND w = window_;
        // window_ and the user data are cleared before DestroyWindow, so WM_NCDESTROY finds no
        // control pointer.
        window_ = nullptr;
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        DestroyWindow(w);
    }
    ReleaseAndClear(uiWindow_);
    ReleaseAndClear(frame_);
    // The member is cleared before the container is told, so a re-entrant InPlaceDeactivate
    // returns at the first test instead of releasing the site twice.
    IOleInPlaceSite* site = inPlaceSite_;
    inPlaceSite_ = nullptr;
    site->OnInPlaceDeactivate();
    site->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::UIDeactivate() {
    if (!uiActive_) return S_OK;
    // The flag drops first, so a re-entrant call returns at once. The notifications then run in
    // the reverse order of ActivateInPlace.
    uiActive_ = false;
    if (uiWindow_ != nullptr) uiWindow_->SetActiveObject(nullptr, nullptr);
    if (frame_ != nullptr) frame_->SetActiveObject(nullptr, nullptr);
    if (inPlaceSite_ != nullptr) inPlaceSite_->OnUIDeactivate(FALSE);
    return S_OK;
}

// The clip rectangle is ignored. The window is moved and repainted only when it exists.
HRESULT STDMETHODCALLTYPE ControlBase::SetObjectRects(LPCRECT position, LPCRECT) {
    if (position == nullptr) return E_POINTER;
    if (window_ != nullptr) {
        MoveWindow(window_, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// IViewObject2

HRESULT STDMETHODCALLTYPE ControlBase::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc,
                                            LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                                            ULONG_PTR) {
    // Draws only the content aspect, into any device context. The target device, the information
    // context and the continue callback are not used.
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (dc == nullptr || bounds == nullptr) return E_INVALIDARG;
    // The hook gets the container's bounds, not the window's client rectangle as WM_PAINT passes.
    RECT r{bounds->left, bounds->top, bounds->right, bounds->bottom};
    int saved = SaveDC(dc);
    try {
        OnDraw(dc, r);
    } catch (...) {
        // The DC is restored on both paths, so a throwing hook does not leave its selections in
        // the container's DC.
        RestoreDC(dc, saved);
        return E_UNEXPECTED;
    }
    RestoreDC(dc, saved);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    // As in SetClientSite, the new sink is referenced before the old one is released.
    if (sink != nullptr) sink->AddRef();
    ReleaseAndClear(viewSink_);
    viewSink_ = sink;
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
}

// Each out pointer is optional; null ones are skipped.
HRESULT STDMETHODCALLTYPE ControlBase::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects != nullptr) *aspects = viewAspects_;
    if (flags != nullptr) *flags = viewFlags_;
    if (sink != nullptr) {
        *sink = viewSink_;
        if (viewSink_ != nullptr) viewSink_->AddRef();
    }
    return S_OK;
}

// Delegates to IOleObject::GetExtent, so the value set by SetExtent is the one reported here.
HRESULT STDMETHODCALLTYPE ControlBase::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
    return GetExtent(aspect, size);
}

// ---------------------------------------------------------------------------------------
// IOleControl

HRESULT STDMETHODCALLTYPE ControlBase::GetControlInfo(CONTROLINFO* info) {
    if (info == nullptr) return E_POINTER;
    // No accelerators, so the container forwards no mnemonics to the control.
    info->cb = sizeof(*info);
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Persistence: the version exchange and nothing else

HRESULT STDMETHODCALLTYPE ControlBase::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    if (info_.clsid == nullptr) return E_UNEXPECTED;
    *clsid = *info_.clsid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::InitNew() {
    // A new control counts as having the current version.
    loadedVersion_ = info_.persistVersion;
    dirty_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::Load(LPSTREAM stream) {
    if (stream == nullptr) return E_POINTER;
    BYTE bytes[4] = {};
    ULONG read = 0;
    // The stream holds exactly four bytes, and a short read is E_FAIL.
    HRESULT hr = stream->Read(bytes, sizeof(bytes), &read);
    if (FAILED(hr)) return hr;
    if (read != sizeof(bytes)) return E_FAIL;
    // Any stored version is accepted: the control persists nothing that changed.
    loadedVersion_ = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
                     (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
    dirty_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::Save(LPSTREAM stream, BOOL clearDirty) {
    if (stream == nullptr) return E_POINTER;
    // The current version is always saved, not loadedVersion_, so a loaded control is written back
    // with the current one.
    const DWORD v = info_.persistVersion;
    // The inverse of Load: 0x00020001 becomes 01 00 02 00.
    const BYTE bytes[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                           static_cast<BYTE>(v >> 24)};
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes, sizeof(bytes), &written);
    if (FAILED(hr)) return hr;
    // A write that accepts fewer than four bytes is reported as a full medium.
    if (written != sizeof(bytes)) return STG_E_MEDIUMFULL;
    if (clearDirty) dirty_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr) return E_POINTER;
    // Exactly the four bytes that Save writes.
    size->QuadPart = 4;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::Load(IPropertyBag* bag, IErrorLog* log) {
    if (bag == nullptr) return E_POINTER;
    VARIANT v;
    VariantInit(&v);
    // Setting VT_I4 asks the bag for a four-byte integer.
    V_VT(&v) = VT_I4;
    HRESULT hr = bag->Read(kVersionProperty, &v, log);
    // The in-place VariantChangeType accepts a bag that answers with some other type that can be
    // converted to an integer.
    if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4))) {
        loadedVersion_ = static_cast<DWORD>(V_I4(&v));
    } else {
        // The missing version is not an error; Load always returns S_OK.
        loadedVersion_ = info_.persistVersion;  // a bag without the version is a new control
    }
    // Frees whatever the bag stored, for example a string it returned in place of the number.
    VariantClear(&v);
    dirty_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (bag == nullptr) return E_POINTER;
    VARIANT v;
    // A plain VT_I4 owns nothing, so the variant is not cleared afterwards.
    V_VT(&v) = VT_I4;
    V_I4(&v) = static_cast<LONG>(info_.persistVersion);
    HRESULT hr = bag->Write(kVersionProperty, &v);
    // The dirty flag is cleared only when the bag accepted the write.
    if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
    return hr;
}

HRESULT STDMETHODCALLTYPE ControlBase::InitNew(IStorage* storage) {
    // The storage itself is not used beyond this check, since nothing is written until Save.
    if (storage == nullptr) return E_POINTER;
    return InitNew();
}

HRESULT STDMETHODCALLTYPE ControlBase::Load(IStorage* storage) {
    if (storage == nullptr) return E_POINTER;
    IStream* stream = nullptr;
    // Fails when the storage has no Contents stream; that result is passed back unchanged.
    HRESULT hr = storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    hr = Load(stream);
    stream->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE ControlBase::Save(IStorage* storage, BOOL) {
    if (storage == nullptr) return E_POINTER;
    IStream* stream = nullptr;
    // STGM_CREATE replaces any existing Contents stream.
    HRESULT hr = storage->CreateStream(kContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    // Always clears the dirty flag, whatever the same-as-load flag says.
    hr = Save(stream, TRUE);
    stream->Release();
    return hr;
}

// ---------------------------------------------------------------------------------------
// Class information, pages, connection points

HRESULT STDMETHODCALLTYPE ControlBase::GetClassInfo(ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (info_.clsid == nullptr) return E_UNEXPECTED;
    // Answers with the module's type information for the control's CLSID.
    return Module::Instance().LoadTypeInfo(*info_.clsid, LOCALE_USER_DEFAULT, info);
}

HRESULT STDMETHODCALLTYPE ControlBase::GetGUID(DWORD kind, GUID* guid) {
    if (guid == nullptr) return E_POINTER;
    // Only the default source interface is known, and only when the control names an event
    // interface.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || info_.eventIid == nullptr) return E_INVALIDARG;
    *guid = *info_.eventIid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ControlBase::GetPages(CAUUID* pages) {
    if (pages == nullptr) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    // A control without a page answers with an empty list, not an error.
    if (info_.propPage == nullptr) return S_OK;
    // A one-element array that the caller frees with CoTaskMemFree. Only the page is needed here,
    // unlike ShowProperties, which also needs a CLSID.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    pages->pElems[0] = *info_.propPage;
    pages->cElems = 1;
    return S_OK;
}

// Each call makes a new empty enumerator.
HRESULT STDMETHODCALLTYPE ControlBase::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) EmptyConnectionPoints();
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// No interface has a connection point, so every lookup gets CONNECT_E_NOCONNECTION with `*out`
// null.
HRESULT STDMETHODCALLTYPE ControlBase::FindConnectionPoint(REFIID, IConnectionPoint** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return CONNECT_E_NOCONNECTION;
}

// ---------------------------------------------------------------------------------------
// Registration of a control class

namespace detail {

// Each write runs only after every earlier one succeeded. The first failure is returned, and the
// keys written before it stay in place.
HRESULT RegisterControlClass(const ControlClassInfo& info, const std::wstring& modulePath) {
    if (info.clsid == nullptr || info.progId == nullptr) return E_INVALIDARG;
    const std::wstring clsid = GuidText(*info.clsid);
    const std::wstring progId = Widen(info.progId);
    const std::wstring independent = IndependentProgId(progId);
    const std::wstring name = LoadResourceText(info.userTypeNameId);
    const TypeLibInfo& lib = Module::Instance().TypeLib();
    // 64 characters hold any output of the three formats below; "%u.%u" of two 32-bit numbers is
    // at most 21.
    wchar_t number[64];

    const std::wstring key = L"CLSID\\" + clsid;
    HRESULT hr = SetRegistryText(key, nullptr, name);
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\ProgID", nullptr, progId);
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\VersionIndependentProgID", nullptr, independent);
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\InprocServer32", nullptr, modulePath);
    // Apartment: the container calls the control from the thread that created it.
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\Control", nullptr, L"");
    // Bitmap id 3 yields "<module path>, 3".
    std::swprintf(number, 64, L", %u", info.toolboxBitmapId);
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\ToolboxBitmap32", nullptr, modulePath + number);
    // The default value covers every aspect, and the "1" subkey gives the content aspect the
    // control's flags.
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\MiscStatus", nullptr, L"0");
    std::swprintf(number, 64, L"%lu", static_cast<unsigned long>(info.miscStatus));
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\MiscStatus\\1", nullptr, number);  // DVASPECT_CONTENT
    // Written only when the module describes a type library.
    if (SUCCEEDED(hr) && lib.libId != nullptr) hr = SetRegistryText(key + L"\\TypeLib", nullptr, GuidText(*lib.libId));
    // A major of 1 and a minor of 0 yield "1.0".
    std::swprintf(number, 64, L"%u.%u", info.typeLibMajor, info.typeLibMinor);
    if (SUCCEEDED(hr)) hr = SetRegistryText(key + L"\\Version", nullptr, number);

    if (SUCCEEDED(hr)) hr = SetRegistryText(progId, nullptr, name);
    if (SUCCEEDED(hr)) hr = SetRegistryText(progId + L"\\CLSID", nullptr, clsid);
    // The independent entry exists only when the ProgID ends in a number. Its CurVer names the
    // versioned ProgID.
    if (SUCCEEDED(hr) && independent != progId) {
        hr = SetRegistryText(independent, nullptr, name);
        if (SUCCEEDED(hr)) hr = SetRegistryText(independent + L"\\CLSID", nullptr, clsid);
        if (SUCCEEDED(hr)) hr = SetRegistryText(independent + L"\\CurVer", nullptr, progId);
    }
    return hr;
}

// Every tree is deleted even after a failure. For example, a failed CLSID delete is still reported
// when the ProgID deletes succeed, because result keeps the first failure.
HRESULT UnregisterControlClass(const ControlClassInfo& info) {
    if (info.clsid == nullptr || info.progId == nullptr) return E_INVALIDARG;
    const std::wstring progId = Widen(info.progId);
    HRESULT result = DeleteRegistryTree(L"CLSID\\" + GuidText(*info.clsid));
    HRESULT hr = DeleteRegistryTree(progId);
    if (SUCCEEDED(result)) result = hr;
    const std::wstring independent = IndependentProgId(progId);
    // Mirrors registration: the independent tree exists only when the two names differ.
    if (independent != progId) {
        hr = DeleteRegistryTree(independent);
        if (SUCCEEDED(result)) result = hr;
    }
    return result;
}

}  // namespace detail

}  // namespace nvfw
