// The warning box of a reader service that failed to start.
#include <windows.h>

#include "talinternal.h"

void TalShowLoadWarning(const NVString& text) {
    MessageBoxA(nullptr, text, "Card Reader Services", MB_ICONWARNING | MB_OK);
}
