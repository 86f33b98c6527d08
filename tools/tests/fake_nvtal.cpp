// A stand-in nvtal.dll with just the four entries the tools bind, for the results the real
// library never gives (its register, deregister and set-default calls cannot fail once their
// texts are not null). Each entry returns the code that the environment variable
// FAKE_NVTAL_<ordinal> holds in hexadecimal, or 0 when it is not set; the dialog then hands
// out the name "Fake:R1".
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int32_t ResultOf(int ordinal) {
    char name[32];
    char value[32];
    wsprintfA(name, "FAKE_NVTAL_%d", ordinal);
    DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    if (length == 0 || length >= sizeof(value)) return 0;
    return static_cast<int32_t>(std::strtoul(value, nullptr, 16));
}

}  // namespace

extern "C" {

int32_t WINAPI FakeRegisterService(const char*, const char*) { return ResultOf(10); }

int32_t WINAPI FakeDeregisterService(const char*) { return ResultOf(11); }

int32_t WINAPI FakeSetDefaultReader(const char*) { return ResultOf(12); }

int32_t WINAPI FakeSelectReaderDialog(char* name) {
    int32_t result = ResultOf(14);
    if (result == 0 && name != nullptr) std::strcpy(name, "Fake:R1");
    return result;
}

}
