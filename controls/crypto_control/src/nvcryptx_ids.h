// Identifiers of nvcryptx: those of the type library come from the IDL (widl's identifier
// file); the property page is not in the type library and is defined here.
#pragma once

#include <windows.h>

extern "C" {
extern const IID LIBID_NVCRYPTXLib;
extern const IID DIID__DNvcryptx;
extern const IID DIID__DNvcryptxEvents;
extern const CLSID CLSID_Nvcryptx;
extern const IID DIID_InvSHA;
extern const CLSID CLSID_nvSHA;
extern const IID DIID_InvDES;
extern const CLSID CLSID_nvDES;
extern const IID DIID_InvDESCert;
extern const CLSID CLSID_nvDESCert;
extern const IID DIID_InvRandom;
extern const CLSID CLSID_nvRandom;
extern const IID DIID_InvEC161;
extern const CLSID CLSID_nvEC161;
extern const IID DIID_InvCryptTools;
extern const CLSID CLSID_nvCryptTools;
extern const IID DIID_InvAES;
extern const CLSID CLSID_nvAES;
extern const IID DIID_InvEC167;
extern const CLSID CLSID_nvEC167;
}

// {2460F45F-2543-4168-B1CA-B5F81517F5AE}
inline constexpr CLSID CLSID_NvcryptxPropPage = {
    0x2460f45f, 0x2543, 0x4168, {0xb1, 0xca, 0xb5, 0xf8, 0x15, 0x17, 0xf5, 0xae}};
