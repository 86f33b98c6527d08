// Self-registration of the serial reader service into the reader interface's registry, with
// the move of a default reader that still names one of the retired serial services.
#include <windows.h>

#include <cstdint>

#include "NVString.h"
#include "NVVector.h"
#include "talregistry.h"

namespace {

const char kServiceName[] = "Serial";
const char kLibraryName[] = "NVRWSER";

// A default reader "<retired service>:COM<n>" becomes "Serial:COM<n>"; anything else stays.
void MigrateDefaultReader() {
    NVVectorCopy<NVString> parts = TalReadDefaultReader().Split(":");
    if (parts.GetCount() < 2) return;
    NVString service = parts.GetAt(0).ToUpper();
    if (!(service == "PALLISAND") && !(service == "VORTA")) return;
    NVString reader = parts.GetAt(1).ToUpper();
    if (reader.GetLength() < 4 || !(reader.Mid(0, 3) == "COM")) return;
    int32_t number = reader.Mid(3, reader.GetLength() - 3).ToInt(false);
    TalWriteDefaultReader(NVString(kServiceName) + NVString(":COM") + NVString(static_cast<int>(number), false));
}

}  // namespace

extern "C" {

HRESULT WINAPI DllRegisterServer(void) {
    HRESULT result = 1;
    try {
        NVVectorCopy<NVString> removals;
        removals.Add(NVString("Pallisand"));
        removals.Add(NVString("Vorta"));
        // The retired services go first: one of them may name this very library, and
        // registration writes nothing while the library is registered under another name,
        // so removing it afterwards would leave the service unregistered.
        for (uint32_t i = 0; i < removals.GetCount(); ++i) TalDeregisterServiceDll(removals.GetAt(i));
        TalRegisterServiceDll(NVString(kServiceName), NVString(kLibraryName));
        result = 0;
        MigrateDefaultReader();
    } catch (...) {
    }
    return result;
}

HRESULT WINAPI DllUnregisterServer(void) {
    try {
        TalDeregisterServiceDll(NVString(kServiceName));
    } catch (...) {
    }
    return 0;
}

}  // extern "C"
