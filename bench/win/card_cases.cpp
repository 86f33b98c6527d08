// nvAmbrel.ReadEeprom(0, 128) through IDispatch::Invoke on a connected, attached object,
// against NVAciReadEeprom called directly, both on the emulated card of one card image (two
// readers, COM1 for the object and COM2 for the direct path, as one reader is opened once).
// The program configures the stand-in's readers and the serial reader service for its own
// run and puts the registry back afterwards; the object comes from the library's own class
// factory, so nothing is registered.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "nvaci.h"
#include "nvrwl.h"
#include "nvtal.h"
#include "win_bench.h"

namespace {

// {9928AF07-2027-4713-9E74-F2C59B287B81} nvAmbrel
const CLSID kNvAmbrel = {0x9928AF07, 0x2027, 0x4713, {0x9E, 0x74, 0xF2, 0xC5, 0x9B, 0x28, 0x7B, 0x81}};
// SetUp points this per-user key's SERIAL value at the serial reader service for the run. TearDown
// writes back the value it read, or deletes SERIAL if there was none before.
const char* const kDllKey = "Software\\Norvane\\NVTAL\\DLL";

// Returns the folder of the running executable: its module path cut at the last backslash, so
// C:\b\x.exe gives C:\b.
std::string Here() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path);
    return s.substr(0, s.find_last_of('\\'));
}

// Looks the member up by name, then invokes it as a method or property get. Return codes are
// ignored. The returned VARIANT starts as VT_EMPTY, and the caller must VariantClear it.
VARIANT Call(IDispatch* object, const wchar_t* name, VARIANT* args = nullptr, UINT count = 0) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    object->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    DISPPARAMS params{args, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result,
                   nullptr, nullptr);
    return result;
}

// SetUp must succeed before Direct or Automation are called. The object reads through COM1 and the
// direct handle through COM2, and both readers are configured on the same image file.
struct ReadEepromCase {
    static constexpr int kLength = 128;
    IDispatch* object = nullptr;
    DISPID read = DISPID_UNKNOWN;
    // IDispatch passes arguments last-first, so args[0] holds iLength and args[1] holds lStart.
    VARIANT args[2]{};  // reversed: iLength, lStart
    TalReader* reader = nullptr;
    AciHandle* card = nullptr;
    BYTE buffer[kLength] = {};
    std::string folder;
    bool hadService = false;
    // Holds the SERIAL value found before the run, for TearDown to restore.
    char oldService[64] = {};

    bool SetUp() {
        folder = Here() + "\\bench_card";
        CreateDirectoryA(folder.c_str(), nullptr);
        // Written fresh on every run and truncated first, so each run starts from the same card
        // image.
        std::ofstream(folder + "\\card.img", std::ios::trunc)
            << "NVCARD-IMAGE 1\nstate 3\neeprom-start 0000\neeprom-size 2000\nend\n";
        std::ofstream(folder + "\\nvplib.cfg", std::ios::trunc)
            << "COM1 card image=card.img\nCOM2 card image=card.img\n";
        // Points the reader library at the config just written; this happens before the DLL is
        // loaded or any reader is opened.
        SetEnvironmentVariableA("NVPLIB_CONFIG", (folder + "\\nvplib.cfg").c_str());
        DWORD size = sizeof oldService;
        hadService = RegGetValueA(HKEY_CURRENT_USER, kDllKey, "SERIAL", RRF_RT_REG_SZ, nullptr, oldService, &size) ==
                     ERROR_SUCCESS;
        // The length 8 is the seven characters of NVRWSER plus the terminating null.
        RegSetKeyValueA(HKEY_CURRENT_USER, kDllKey, "SERIAL", REG_SZ, "NVRWSER", 8);

        // The factory is taken straight from DllGetClassObject, so no COM registration is needed.
        HMODULE lib = LoadLibraryW(L"NVAmbrel1.dll");
        using Entry = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = lib != nullptr ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(lib, "DllGetClassObject")))
                                  : nullptr;
        IClassFactory* factory = nullptr;
        if (get == nullptr || get(kNvAmbrel, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
            std::printf("  NVAmbrel1.dll or its class factory not found\n");
            return false;
        }
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
        factory->Release();
        if (object == nullptr) return false;

        VARIANT name;
        V_VT(&name) = VT_BSTR;
        V_BSTR(&name) = SysAllocString(L"Serial:COM1");
        VARIANT r = Call(object, L"OpenReader", &name, 1);
        VariantClear(&name);
        VariantClear(&r);
        r = Call(object, L"Connect");
        VariantClear(&r);
        r = Call(object, L"Attach");
        // Attach must return VT_I4 0 to go on. Any other type is recorded as -1 and printed in the
        // failure message.
        const long attached = V_VT(&r) == VT_I4 ? V_I4(&r) : -1;
        VariantClear(&r);

        AtrRecord atr{};
        // The direct path uses COM2 because the object already holds COM1.
        if (attached != 0 || NVTalOpenReader(&reader, "Serial:COM2") != 0 || NVTalConnect(reader, &atr) != 0 ||
            NVAciAttach(reader, &card) != 0) {
            std::printf("  nvAmbrel.ReadEeprom: the emulated card could not be reached (attach %ld)\n", attached);
            return false;
        }
        // The DISPID is looked up once here, so each Automation call times Invoke alone and not
        // the name lookup.
        LPOLESTR n = const_cast<LPOLESTR>(L"ReadEeprom");
        object->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &read);
        V_VT(&args[0]) = VT_I2;
        V_I2(&args[0]) = kLength;
        V_VT(&args[1]) = VT_I4;
        V_I4(&args[1]) = 0;
        uint16_t sw = 0;
        // One untimed direct read checks that the emulated card answers before any timing starts.
        return NVAciReadEeprom(card, &sw, 0, buffer, kLength) == 0;
    }
    void Direct() {
        uint16_t sw = 0;
        NVAciReadEeprom(card, &sw, 0, buffer, kLength);
    }
    void Automation() {
        DISPPARAMS params{args, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        // The result is cleared on every call, so freeing whatever ReadEeprom returns counts in
        // the Automation time.
        object->Invoke(read, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        VariantClear(&result);
    }
    // The direct card is detached before its reader is closed. The registry is restored after the
    // services are unloaded, and the lock file beside the image is removed if one was left.
    void TearDown() {
        if (card != nullptr) NVAciDetach(card);
        if (reader != nullptr) NVTalCloseReader(reader);
        if (object != nullptr) object->Release();
        NVTalUnloadServices();
        if (hadService) {
            RegSetKeyValueA(HKEY_CURRENT_USER, kDllKey, "SERIAL", REG_SZ, oldService, DWORD(strlen(oldService) + 1));
        } else {
            RegDeleteKeyValueA(HKEY_CURRENT_USER, kDllKey, "SERIAL");
        }
        for (const char* f : {"\\card.img", "\\card.img.lock", "\\nvplib.cfg"}) DeleteFileA((folder + f).c_str());
        RemoveDirectoryA(folder.c_str());
    }
} readEeprom;

// A byte count of 0 makes main print times in microseconds. The goal 0.9 asks Invoke to reach at
// least 90% of direct speed.
nvwinbench::Register readEepromCase({"nvAmbrel.ReadEeprom(0, 128)", 0, 0.9,
                                     [] { return readEeprom.SetUp(); }, [] { readEeprom.Direct(); },
                                     [] { readEeprom.Automation(); }, [] { readEeprom.TearDown(); }});

}  // namespace
