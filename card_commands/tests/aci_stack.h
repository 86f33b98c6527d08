// The whole reader stack under a test: nvtal loads the serial service from the registry, the
// service reaches the stand-in's readers, and behind them stand the scripted card (COM3,
// exact bytes on the wire) and an emulated card (COM1) on an image of the test's own.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nvaci.h"
#include "nvplib_config.h"
#include "nvrwl.h"
#include "registry_state.h"

namespace acistack {

using Bytes = std::vector<uint8_t>;
constexpr int kScriptedPort = 3;

// The emulated card's image, one per test program.
inline std::string ImagePath() {
    return nvtest::BinPath("nvaci_stack_" + std::to_string(GetCurrentProcessId()) + ".img");
}

// The session key 01 of WriteImageWithKey, and the polynomials beside it.
inline constexpr uint8_t kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr uint32_t kPolyA = 0x2D, kPolyS = 0xC5;

// A card image with session key 01; written before the emulator first reads it.
inline void WriteImageWithKey() {
    nvtest::WriteFileOrThrow(ImagePath(),
                             "NVCARD-IMAGE 1\n"
                             "state 3\n"
                             "version bytes 0102\n"
                             "application-id NVCARD-EMU\n"
                             "key 01 00112233445566778899AABBCCDDEEFF\n"
                             "poly 0000002D 000000C5\n"
                             "end\n");
}

class AciStack : public ::testing::Test {
protected:
    void SetUp() override {
        serialtest::ResetStandIn();
        nvtest::RemoveFileOrThrow(ImagePath());
        serialtest::Configure("COM1 card image=" + ImagePath() + "\nCOM3 scripted\n");
        serialtest::SetValue(HKEY_CURRENT_USER, serialtest::kDllKey, "SERIAL", "NVRWSER");
    }
    void TearDown() override {
        for (AciHandle* h : handles_) NVAciDetach(h);
        for (TalReader* reader : readers_) NVTalCloseReader(reader);
        NVTalUnloadServices();
        serialtest::ResetStandIn();
        serialtest::RemoveConfig();
        DeleteFileA(ImagePath().c_str());
    }

    TalReader* Connect(const char* name) {
        TalReader* reader = nullptr;
        EXPECT_EQ(NVTalOpenReader(&reader, name), 0) << name;
        if (reader == nullptr) return nullptr;
        readers_.push_back(reader);
        EXPECT_EQ(NVTalWaitCard(reader, 2000), 0);
        AtrRecord atr{};
        EXPECT_EQ(NVTalConnect(reader, &atr), 0);
        return reader;
    }

    AciHandle* Attach(TalReader* reader) {
        AciHandle* handle = nullptr;
        EXPECT_EQ(NVAciAttach(reader, &handle), 0);
        if (handle != nullptr) handles_.push_back(handle);
        return handle;
    }

    void Forget(AciHandle* handle) { std::erase(handles_, handle); }

    static void Push(Bytes reply) {
        NvplibScriptPushReply(kScriptedPort, reply.data(), static_cast<int32_t>(reply.size()));
    }

    static std::vector<Bytes> Sent() { return NvplibScriptLog(kScriptedPort); }

    serialtest::RegistryState registry_;
    std::vector<TalReader*> readers_;
    std::vector<AciHandle*> handles_;
};

}  // namespace acistack
