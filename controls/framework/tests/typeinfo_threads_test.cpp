// Type information of the test library's control asked for at once from eight apartments,
// each with its own controls, in several locales; and the same answers on either side of
// the library's removal and registration in one process.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_host.h"
#include "nvfwtest.h"
#include "registry_check.h"

namespace {

constexpr int kApartments = 8;
constexpr int kRounds = 300;
const LCID kLocales[] = {0x409, 0x407, 0, 0x40C};

class TypeInfoTest : public nvtest::ControlLibraryTest {
protected:
    TypeInfoTest() : ControlLibraryTest("nvfwtest.dll") {}
};

// The name of the type, or what went wrong.
std::wstring TypeName(HRESULT hr, ITypeInfo* info) {
    if (FAILED(hr) || info == nullptr) return L"failed";
    BSTR name = nullptr;
    std::wstring text = L"no name";
    if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) && name != nullptr) {
        text.assign(name, SysStringLen(name));
    }
    SysFreeString(name);
    info->Release();
    return text;
}

std::wstring DispatchTypeName(IDispatch* dispatch, LCID lcid) {
    ITypeInfo* info = nullptr;
    HRESULT hr = dispatch->GetTypeInfo(0, lcid, &info);
    return TypeName(hr, info);
}

std::wstring ClassTypeName(IDispatch* dispatch) {
    IProvideClassInfo* provider = nullptr;
    if (FAILED(dispatch->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider)))) {
        return L"no class info";
    }
    ITypeInfo* info = nullptr;
    HRESULT hr = provider->GetClassInfo(&info);
    provider->Release();
    return TypeName(hr, info);
}

struct Apartment {
    int index = 0;
    HANDLE ready = nullptr;  // the apartment and its control exist
    HANDLE start = nullptr;  // shared: every apartment begins at once
    int answered = 0;
    std::vector<std::wstring> wrong;
};

DWORD WINAPI AskForTypes(void* arg) {
    auto* a = static_cast<Apartment*>(arg);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        a->wrong.push_back(L"no apartment");
        SetEvent(a->ready);
        return 0;
    }
    // Apartment-threaded, so COM creates it here, in this thread's own apartment.
    IDispatch* control = nullptr;
    HRESULT created = CoCreateInstance(CLSID_TestControl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                       reinterpret_cast<void**>(&control));
    SetEvent(a->ready);
    WaitForSingleObject(a->start, INFINITE);
    if (FAILED(created)) {
        a->wrong.push_back(L"not created");
    } else {
        for (int round = 0; round < kRounds; ++round) {
            const LCID lcid = kLocales[(a->index + round) % 4];
            std::wstring name = DispatchTypeName(control, lcid);
            if (name != L"_DTestControl") a->wrong.push_back(name);
            if (round % 10 == 0) {
                name = ClassTypeName(control);
                if (name != L"TestControl") a->wrong.push_back(name);
            }
            ++a->answered;
        }
        control->Release();
    }
    CoUninitialize();
    return 0;
}

// Nothing asked for the library's types before: the apartments race for the first load.
TEST_F(TypeInfoTest, EightApartmentsAskAtOnce) {
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(start, nullptr);
    Apartment apartments[kApartments];
    HANDLE threads[kApartments] = {};
    HANDLE ready[kApartments] = {};
    for (int i = 0; i < kApartments; ++i) {
        apartments[i].index = i;
        apartments[i].start = start;
        apartments[i].ready = ready[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        threads[i] = CreateThread(nullptr, 0, AskForTypes, &apartments[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    WaitForMultipleObjects(kApartments, ready, TRUE, INFINITE);
    SetEvent(start);
    // A hang shows as the test's time limit.
    WaitForMultipleObjects(kApartments, threads, TRUE, INFINITE);
    for (int i = 0; i < kApartments; ++i) {
        CloseHandle(threads[i]);
        CloseHandle(ready[i]);
        EXPECT_EQ(apartments[i].answered, kRounds) << "apartment " << i;
        EXPECT_TRUE(apartments[i].wrong.empty()) << "apartment " << i << ": " << apartments[i].wrong.size()
                                                 << " wrong answers, first: "
                                                 << std::string(apartments[i].wrong[0].begin(),
                                                                apartments[i].wrong[0].end());
    }
    CloseHandle(start);
    EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
}

// Removal and registration again in one process, with the library's types already handed
// out: both leave the registry as they should, and the types are still answered.
TEST_F(TypeInfoTest, TypesOnEitherSideOfRemovalAndRegistration) {
    IDispatch* control = CreateObject<IDispatch>(CLSID_TestControl, IID_IDispatch);
    ASSERT_NE(control, nullptr);
    for (LCID lcid : kLocales) EXPECT_EQ(DispatchTypeName(control, lcid), L"_DTestControl") << lcid;
    EXPECT_EQ(ClassTypeName(control), L"TestControl");

    const std::wstring typeLibKey = L"TypeLib\\" + nvfw_test::GuidText(LIBID_NVFWTestLib);
    const std::wstring interfaceKey = L"Interface\\" + nvfw_test::GuidText(DIID__DTestControl);
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(nvfw_test::KeyExists(typeLibKey));
    EXPECT_FALSE(nvfw_test::KeyExists(interfaceKey));
    // The library's own resource answers while nothing is registered.
    for (LCID lcid : kLocales) EXPECT_EQ(DispatchTypeName(control, lcid), L"_DTestControl") << lcid;

    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    EXPECT_TRUE(nvfw_test::KeyExists(typeLibKey + L"\\1.0\\409\\win64"));
    EXPECT_TRUE(nvfw_test::KeyExists(interfaceKey));
    for (LCID lcid : kLocales) EXPECT_EQ(DispatchTypeName(control, lcid), L"_DTestControl") << lcid;
    EXPECT_EQ(ClassTypeName(control), L"TestControl");
    control->Release();
}

}  // namespace
