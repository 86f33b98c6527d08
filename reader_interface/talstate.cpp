// Module frame of nvtal: the entry point, the module-wide objects and the live-handle set.
#include <windows.h>

#include <new>
#include <unordered_set>

#include "talinternal.h"

// Every module-wide object lives in this one file, so their construction order is fixed:
// the locks exist before anything that might take them.
NVCriticalSection TalInterfaceLock;
NVCriticalSection TalServiceListLock;
NVVectorCopy<RwlService*> TalServiceList;
bool TalStarted = false;
int32_t TalPendingOptions = 0;

namespace {

HINSTANCE g_instance = nullptr;

NVCriticalSection g_liveLock;
std::unordered_set<const TalReader*> g_live;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
    }
    return TRUE;
}

void* TalModuleInstance() { return g_instance; }

bool TalAddLiveReader(TalReader* reader) {
    NVLockGuard guard(g_liveLock);
    try {
        g_live.insert(reader);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void TalRemoveLiveReader(TalReader* reader) {
    NVLockGuard guard(g_liveLock);
    g_live.erase(reader);
}

namespace {

// With g_liveLock held: a record in the set is not freed before it leaves the set, so its
// fields can be read.
bool IsLiveLocked(const TalReader* reader) {
    return g_live.count(reader) != 0 && reader->headGuard == TalHeadGuardValue &&
           reader->tailGuard == TalTailGuardValue;
}

}  // namespace

bool TalIsLiveReader(const TalReader* reader) {
    if (reader == nullptr) {
        return false;
    }
    NVLockGuard guard(g_liveLock);
    return IsLiveLocked(reader);
}

bool TalIsUsableReader(const TalReader* reader) {
    if (reader == nullptr) {
        return false;
    }
    // The service is read under the same lock: callers test handles before they take the
    // interface lock, while another thread may be closing this one.
    NVLockGuard guard(g_liveLock);
    return IsLiveLocked(reader) && reader->service != nullptr;
}

void TalOrphanLiveReaders() {
    NVLockGuard guard(g_liveLock);
    for (const TalReader* reader : g_live) {
        const_cast<TalReader*>(reader)->service = nullptr;
    }
}

void TalCloseLog(TalReader* reader) {
    if (reader->log != nullptr) {
        fputs("End log:\n", reader->log);
        fclose(reader->log);
        reader->log = nullptr;
    }
}
