/*
 * Shared state behind the test reader services: per-library configurations, a log of entry calls,
 * options stored per library and handle, a handle counter and two manual-reset events. Tests set
 * configurations and read back calls and options through the first group of exports, and the
 * service libraries fetch their configuration and record calls through the second. One mutex
 * guards the maps and the log. Library names are keyed in upper case, so any case matches. The
 * events let a test hold entry 22 inside a wait and release it later.
 */
#define TSVC_CONTROL_BUILD
#include "tsvc_control.h"

#include <windows.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex g_mutex;
std::map<std::string, TsvcConfig> g_configs;
std::vector<TsvcCall> g_calls;
std::map<std::pair<std::string, int>, int> g_options;
// TsvcReset never resets this counter, so handles keep growing across tests in one process.
int g_nextHandle = 1000;
// Both events are manual-reset, so once set they stay set until TsvcReset: after one release,
// every later blocking wait returns at once.
HANDLE g_waitEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
HANDLE g_waitRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);

std::string Key(const char* library) {
    std::string key = library != nullptr ? library : "";
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

TSVC_API void TsvcReset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_configs.clear();
    g_calls.clear();
    g_options.clear();
    ResetEvent(g_waitEntered);
    ResetEvent(g_waitRelease);
}

TSVC_API void TsvcConfigure(const char* library, const TsvcConfig* config) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_configs[Key(library)] = *config;
}

TSVC_API int TsvcCallCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(g_calls.size());
}

TSVC_API int TsvcGetCall(int index, TsvcCall* call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An index out of range leaves *call untouched and returns 0.
    if (index < 0 || index >= static_cast<int>(g_calls.size())) return 0;
    *call = g_calls[static_cast<size_t>(index)];
    return 1;
}

TSVC_API int TsvcStoredOptions(const char* library, int handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_options.find({Key(library), handle});
    return it == g_options.end() ? -1 : it->second;
}

TSVC_API int TsvcWaitEntered(int timeoutMs) {
    return WaitForSingleObject(g_waitEntered, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

TSVC_API void TsvcReleaseWait() { SetEvent(g_waitRelease); }

TSVC_API int TsvcGetConfig(const char* library, TsvcConfig* config) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_configs.find(Key(library));
    *config = it != g_configs.end() ? it->second : TsvcConfig();
    return it != g_configs.end();
}

TSVC_API void TsvcRecord(const TsvcCall* call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(*call);
}

TSVC_API int TsvcNewHandle() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_nextHandle++;
}

TSVC_API void TsvcStoreOptions(const char* library, int handle, int options) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_options[{Key(library), handle}] = options;
}

TSVC_API void TsvcBlockInWait() {
    SetEvent(g_waitEntered);
    // The 30-second cap ends the wait even if the test never calls TsvcReleaseWait.
    WaitForSingleObject(g_waitRelease, 30000);
}
