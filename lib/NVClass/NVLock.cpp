/*
 * Wraps a platform critical section kept on the heap: the constructor allocates and initialises
 * it, the destructor deletes then frees it, and Enter and Leave forward to it.
 */
#include "NVLock.h"

#include <windows.h>

NVCriticalSection::NVCriticalSection() : section_(new CRITICAL_SECTION) {
    InitializeCriticalSection(section_);
}

NVCriticalSection::~NVCriticalSection() {
    DeleteCriticalSection(section_);
    delete section_;
}

void NVCriticalSection::Enter() { EnterCriticalSection(section_); }

void NVCriticalSection::Leave() { LeaveCriticalSection(section_); }
