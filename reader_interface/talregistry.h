// Registry of reader services and of the default reader.
//
// Both hives (HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE) hold
//   Software\Norvane\NVTAL\DLL      one REG_SZ value per service: service name -> library name
//   Software\Norvane\NVTAL\Default  value "Default": the default reader ("<service>:<reader>")
// A registry version of 0x200 or more selects the NVTAL2 family of keys instead.
//
// TalRegistry opens the two keys of one hive for the length of one operation and raises
// NVRegistryException on every failure. The free functions below apply one operation to
// both hives, current user first, and never report a failure or let an exception out.
//
// Built as the static library "talregistry"; nvtal and the serial reader service link it.
#pragma once

#include <cstdint>

#include "NVRegKey.h"
#include "NVString.h"
#include "NVVector.h"

class TalRegistry {
public:
    // Registry version that every caller passes.
    static constexpr uint32_t Version = 0x100;
    // From this version on the NVTAL2 keys are used.
    static constexpr uint32_t Version2 = 0x200;

    static constexpr const char* DllKeyPath = "Software\\Norvane\\NVTAL\\DLL";
    static constexpr const char* DefaultKeyPath = "Software\\Norvane\\NVTAL\\Default";
    static constexpr const char* DllKeyPath2 = "Software\\Norvane\\NVTAL2\\DLL";
    static constexpr const char* DefaultKeyPath2 = "Software\\Norvane\\NVTAL2\\Default";
    static constexpr const char* DefaultValueName = "Default";

    // The longest service name and library name (upper case, in bytes) that
    // GetServiceValues reads back: a value name has to fit NVRegKey's name buffer and a
    // library its value buffer, each with a terminator. Once written, a longer library
    // makes the listing of its whole hive fail, and a longer name is left out of it, so
    // that its service is neither loaded nor deregistered.
    static constexpr uint32_t MaxServiceNameLength = NVRegKey::NameBufferChars - 1;
    static constexpr uint32_t MaxLibraryNameLength = NVRegKey::ValueBufferBytes - 1;

    // Whether RegisterService would store SERVICE = LIBRARY so that it reads back as written.
    static bool CanStore(const NVString& service, const NVString& library);

    // currentUser: non-zero for HKEY_CURRENT_USER, zero for HKEY_LOCAL_MACHINE.
    // access: write and create flag of both keys (every caller passes 1).
    // Opens DllKey, then DefaultKey, then sets NVRegKey::ThrowOnError for good.
    TalRegistry(uint8_t currentUser, uint32_t access, uint32_t registryVersion);
    // Closes DefaultKey, then DllKey.
    ~TalRegistry();

    TalRegistry(const TalRegistry&) = delete;
    TalRegistry& operator=(const TalRegistry&) = delete;

    // The data of every value of the service key (library names) in registry order;
    // names[i] receives the stored name of the value whose data is element i.
    NVVectorCopy<NVString> GetServiceValues(NVVectorCopy<NVString>& names);

    // Writes SERVICE = LIBRARY (both upper-cased) unless the service name or the library is
    // registered in this hive already (compared in upper case), or CanStore refuses them.
    void RegisterService(const NVString& service, const NVString& library);

    // Deletes the first value whose name matches service in upper case; none: no change.
    void DeregisterService(const NVString& service);

    // Writes the "Default" value unchanged.
    void SetDefaultReader(const NVString& reader);

    // Reads the "Default" value; a missing value raises.
    NVString GetDefaultReader();

    NVRegKey DllKey;
    NVRegKey DefaultKey;
};

// Registers service -> library in both hives.
void TalRegisterServiceDll(const NVString& service, const NVString& library);
// The same, then removes every service of the removal list from each hive in which the
// registration step ran; a failing removal does not stop the next one.
void TalRegisterServiceDll(const NVString& service, const NVString& library,
                           const NVVector<NVString>& removals);
// Removes the service from both hives.
void TalDeregisterServiceDll(const NVString& service);
// Stores the default reader in both hives.
void TalWriteDefaultReader(const NVString& reader);
// The current user's default reader, else the machine's, else the empty text.
NVString TalReadDefaultReader();
// The machine's library names, then the current user's that the machine does not list, all
// upper case.
NVVectorCopy<NVString> TalReadServiceDlls();
