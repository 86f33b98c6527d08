// The module's case table, bound to the user-interface library's upper-case functions.
#include <windows.h>

#include "NVString.h"

namespace {

using UpperBuffA = DWORD(WINAPI*)(LPSTR, DWORD);
using UpperBuffW = DWORD(WINAPI*)(LPWSTR, DWORD);

void* Bind(HMODULE module, const char* name) {
    // Through a generic function pointer, so that no cast between unrelated function types
    // is needed.
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Binds the table when the module is loaded, as the rest of the module expects; the
// function-local static below also covers any earlier use from another file's statics.
[[maybe_unused]] const bool g_boundAtLoad = (CaseMapTable::Instance(), true);

}  // namespace

const CaseMapTable& CaseMapTable::Instance() {
    static const CaseMapTable table("User32.dll");
    return table;
}

CaseMapTable::CaseMapTable(const char* library) {
    HMODULE module = LoadLibraryA(library);
    if (module == nullptr) {
        return;
    }
    module_ = module;
    upperA_ = Bind(module, "CharUpperBuffA");
    upperW_ = Bind(module, "CharUpperBuffW");
}

CaseMapTable::~CaseMapTable() {
    if (module_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module_));
    }
}

void CaseMapTable::UpperA(char* text, uint32_t count) const {
    if (upperA_ != nullptr && text != nullptr && count > 0) {
        reinterpret_cast<UpperBuffA>(reinterpret_cast<void (*)()>(upperA_))(text, count);
    }
}

void CaseMapTable::UpperW(wchar_t* text, uint32_t count) const {
    if (upperW_ != nullptr && text != nullptr && count > 0) {
        reinterpret_cast<UpperBuffW>(reinterpret_cast<void (*)()>(upperW_))(text, count);
    }
}
