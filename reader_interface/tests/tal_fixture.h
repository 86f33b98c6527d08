// Fixture of the tests that drive nvtal.dll against the test reader services: each test
// starts with empty reader-interface keys, no loaded services and a fresh service record,
// and leaves the registry and nvtal's module state as it found them.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nvrwl.h"
#include "nvtal.h"
#include "registry_sandbox.h"
#include "tsvc_control.h"

namespace tal_test {

inline TsvcConfig Service(const char* name, std::vector<std::string> readers = {"R0", "R1"},
                          uint16_t version = 0x101) {
    TsvcConfig config;
    std::memset(config.serviceName, 0, sizeof(config.serviceName));
    std::strncpy(config.serviceName, name, sizeof(config.serviceName) - 1);
    config.version = version;
    config.readerCount = static_cast<int>(readers.size());
    for (size_t i = 0; i < readers.size() && i < TsvcMaxReaders; ++i) {
        std::memset(config.readerNames[i], 0, sizeof(config.readerNames[i]));
        std::strncpy(config.readerNames[i], readers[i].c_str(), sizeof(config.readerNames[i]) - 1);
    }
    return config;
}

inline std::vector<TsvcCall> Calls() {
    std::vector<TsvcCall> calls(static_cast<size_t>(TsvcCallCount()));
    for (size_t i = 0; i < calls.size(); ++i) TsvcGetCall(static_cast<int>(i), &calls[i]);
    return calls;
}

// Ordinals of the entries called so far, for one library or (null) for all.
inline std::vector<int> Ordinals(const char* library = nullptr) {
    std::vector<int> out;
    for (const TsvcCall& call : Calls()) {
        if (library == nullptr || lstrcmpiA(call.library, library) == 0) out.push_back(call.ordinal);
    }
    return out;
}

// The calls of one entry.
inline std::vector<TsvcCall> CallsOf(int ordinal, const char* library = nullptr) {
    std::vector<TsvcCall> out;
    for (const TsvcCall& call : Calls()) {
        if (call.ordinal == ordinal && (library == nullptr || lstrcmpiA(call.library, library) == 0))
            out.push_back(call);
    }
    return out;
}

inline std::string ReaderName(int index, int32_t* result = nullptr) {
    char buffer[300];
    std::memset(buffer, 0x7F, sizeof(buffer));
    int32_t r = NVTalGetReaderName(index, buffer);
    if (result != nullptr) *result = r;
    return r == 0 ? std::string(buffer) : std::string("<error>");
}

class TalTest : public ::testing::Test {
protected:
    void SetUp() override {
        NVTalUnloadServices();
        TsvcReset();
        sandbox_ = std::make_unique<RegistrySandbox>();
    }

    void TearDown() override {
        NVTalUnloadServices();
        // Back to no pending options: a start with no registered service hands 0 to nobody.
        RegistrySandbox::Clear(true);
        RegistrySandbox::Clear(false);
        NVTalSetOptions2(nullptr, 0);
        NVTalUnloadServices();
        // Services that failed after loading stay in the process; later tests need them gone.
        for (const char* library : {"tsvca", "tsvcb", "tsvcc", "tsvcbase", "tsvcno42", "tsvcno22"}) {
            while (HMODULE module = GetModuleHandleA(library)) FreeLibrary(module);
        }
        sandbox_.reset();
        TsvcReset();
    }

    // Configures a test service library and registers it in both hives.
    static void Register(const char* service, const char* library, const TsvcConfig& config) {
        TsvcConfigure(library, &config);
        ASSERT_EQ(NVTalRegisterService(service, library), 0);
    }

    static void Configure(const char* library, const TsvcConfig& config) { TsvcConfigure(library, &config); }

    std::unique_ptr<RegistrySandbox> sandbox_;
};

}  // namespace tal_test
