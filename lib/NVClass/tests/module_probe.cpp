// A small DLL that links the library the way the deliverables do, so that a test can see
// what each module gets of its own.
#include <cstring>

#include "NVClass.h"

namespace {
NVCriticalSection g_lock;  // as the deliverables hold theirs: a static of the module
}

extern "C" {

__declspec(dllexport) int ProbeSetThrowOnError(int on) {
    bool previous = NVRegKey::ThrowOnError.exchange(on != 0);
    return previous ? 1 : 0;
}

__declspec(dllexport) const void* ProbeEmptyElement() { return &NVVectorEmptyElement<NVString>(); }

__declspec(dllexport) int ProbeHasUpper() { return CaseMapTable::Instance().HasUpperA() ? 1 : 0; }

// Upper-cases text (at most size - 1 characters) in place, under the module's lock.
__declspec(dllexport) void ProbeUpper(char* text, unsigned size) {
    NVLockGuard guard(g_lock);
    NVString(text).ToUpper().CopyTo(text, size - 1, true);
}
}
