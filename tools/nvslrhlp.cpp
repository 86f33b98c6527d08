// nvslrhlp: install-time helper. Registering it asks the user for the default reader;
// unregistering it leaves the choice in place.
#include <windows.h>

#include "nvtal.h"

extern "C" HRESULT __stdcall DllRegisterServer() {
    char name[260] = {};
    if (NVTalSelectReaderDialog(name) != 0) return S_FALSE;
    return NVTalSetDefaultReader(name) == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
    return S_OK;
}
