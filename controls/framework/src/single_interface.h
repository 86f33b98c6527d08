// Reference counting and QueryInterface for the framework's small COM objects that answer
// for one interface only (class factory, property page, enumerator).
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace nvfw::detail {

template <class I>
class SingleInterface : public I {
public:
    explicit SingleInterface(const IID& iid) : iid_(iid) {}
    SingleInterface(const SingleInterface&) = delete;
    SingleInterface& operator=(const SingleInterface&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == iid_) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual ~SingleInterface() = default;

private:
    const IID& iid_;
    LONG refs_ = 1;
};

}  // namespace nvfw::detail
