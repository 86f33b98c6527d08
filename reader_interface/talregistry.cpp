// Registry of reader services and of the default reader (see talregistry.h).
#include "talregistry.h"

#include <cstring>

namespace {

const char* DllPath(uint32_t registryVersion) {
    return registryVersion >= TalRegistry::Version2 ? TalRegistry::DllKeyPath2 : TalRegistry::DllKeyPath;
}

const char* DefaultPath(uint32_t registryVersion) {
    return registryVersion >= TalRegistry::Version2 ? TalRegistry::DefaultKeyPath2
                                                    : TalRegistry::DefaultKeyPath;
}

int Hive(uint8_t currentUser) {
    return currentUser != 0 ? NVRegKey::CurrentUser : NVRegKey::LocalMachine;
}

// The two hives in the order every free function visits them.
constexpr uint8_t kHives[2] = {1, 0};

}  // namespace

TalRegistry::TalRegistry(uint8_t currentUser, uint32_t access, uint32_t registryVersion)
    : DllKey(Hive(currentUser), DllPath(registryVersion), access != 0, access != 0),
      DefaultKey(Hive(currentUser), DefaultPath(registryVersion), access != 0, access != 0) {
    // Only from here on does every registry failure raise; the keys of the very first
    // instance were opened without it.
    NVRegKey::ThrowOnError = true;
}

TalRegistry::~TalRegistry() = default;  // members close in reverse order: DefaultKey, DllKey

NVVectorCopy<NVString> TalRegistry::GetServiceValues(NVVectorCopy<NVString>& names) {
    names = DllKey.EnumValueNames();
    NVVectorCopy<NVString> libraries;
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        libraries.Add(DllKey.ReadValue(names.GetAt(i)));
    }
    return libraries;
}

namespace {

// The registry takes a value's name, and the reader a value's text, only up to the first
// terminator.
bool HasNoTerminator(const NVString& text) {
    return strnlen(text, text.GetLength()) == text.GetLength();
}

}  // namespace

bool TalRegistry::CanStore(const NVString& service, const NVString& library) {
    const NVString name = service.ToUpper();
    const NVString text = library.ToUpper();
    return name.GetLength() <= MaxServiceNameLength && text.GetLength() <= MaxLibraryNameLength &&
           HasNoTerminator(name) && HasNoTerminator(text);
}

void TalRegistry::RegisterService(const NVString& service, const NVString& library) {
    if (!CanStore(service, library)) {
        return;
    }
    NVVectorCopy<NVString> names;
    NVVectorCopy<NVString> libraries = GetServiceValues(names);
    NVString upperLibrary = library.ToUpper();
    NVString upperService = service.ToUpper();
    for (uint32_t i = 0; i < libraries.GetCount(); ++i) {
        if (libraries.GetAt(i).ToUpper() == upperLibrary || names.GetAt(i).ToUpper() == upperService) {
            return;  // already registered under this name or for this library
        }
    }
    DllKey.WriteValue(upperService, upperLibrary);
}

void TalRegistry::DeregisterService(const NVString& service) {
    NVVectorCopy<NVString> names;
    GetServiceValues(names);
    NVString upperService = service.ToUpper();
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        if (names.GetAt(i).ToUpper() == upperService) {
            DllKey.DeleteValue(names.GetAt(i));
            return;
        }
    }
}

void TalRegistry::SetDefaultReader(const NVString& reader) {
    DefaultKey.WriteValue(NVString(DefaultValueName), reader);
}

NVString TalRegistry::GetDefaultReader() {
    return DefaultKey.ReadValue(DefaultValueName);
}

void TalRegisterServiceDll(const NVString& service, const NVString& library) {
    NVVectorCopy<NVString> none;
    TalRegisterServiceDll(service, library, none);
}

namespace {

// Runs one step on each hive, current user first; a hive whose step fails is left as it is.
template <class Step>
void InBothHives(Step&& step) {
    for (uint8_t hive : kHives) {
        try {
            TalRegistry registry(hive, 1, TalRegistry::Version);
            step(registry);
        } catch (...) {
            // this hive is out of reach for the caller; the other one may not be
        }
    }
}

}  // namespace

void TalRegisterServiceDll(const NVString& service, const NVString& library,
                           const NVVector<NVString>& removals) {
    InBothHives([&](TalRegistry& registry) {
        registry.RegisterService(service, library);
        for (uint32_t i = 0; i < removals.GetCount(); ++i) {
            try {
                registry.DeregisterService(removals.GetAt(i));
            } catch (...) {
                // one failed removal does not keep the others from running
            }
        }
    });
}

void TalDeregisterServiceDll(const NVString& service) {
    InBothHives([&](TalRegistry& registry) { registry.DeregisterService(service); });
}

void TalWriteDefaultReader(const NVString& reader) {
    InBothHives([&](TalRegistry& registry) { registry.SetDefaultReader(reader); });
}

NVString TalReadDefaultReader() {
    for (uint8_t hive : kHives) {
        try {
            TalRegistry registry(hive, 1, TalRegistry::Version);
            NVString reader = registry.GetDefaultReader();
            if (reader.GetLength() > 0) {
                return reader;
            }
        } catch (...) {
        }
    }
    return NVString();
}

namespace {

NVVectorCopy<NVString> LibrariesOf(uint8_t hive) {
    try {
        TalRegistry registry(hive, 1, TalRegistry::Version);
        NVVectorCopy<NVString> names;
        return registry.GetServiceValues(names);
    } catch (...) {
        return NVVectorCopy<NVString>();
    }
}

}  // namespace

NVVectorCopy<NVString> TalReadServiceDlls() {
    NVVectorCopy<NVString> user = LibrariesOf(1);
    NVVectorCopy<NVString> machine = LibrariesOf(0);
    NVVectorCopy<NVString> result;
    for (uint32_t i = 0; i < machine.GetCount(); ++i) {
        result.Add(machine.GetAt(i).ToUpper());
    }
    const uint32_t fromMachine = result.GetCount();
    for (uint32_t i = 0; i < user.GetCount(); ++i) {
        NVString library = user.GetAt(i).ToUpper();
        bool listed = false;
        for (uint32_t j = 0; j < fromMachine && !listed; ++j) {
            listed = result.GetAt(j) == library;
        }
        if (!listed) {
            result.Add(library);
        }
    }
    return result;
}
