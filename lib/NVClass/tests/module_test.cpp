/*
 * Loads two probe DLLs that link the library and calls their exports through Probe. This shows
 * that each module keeps its own throw switch, shared empty element and case table, apart from the
 * test executable's own. Probe binds the four exports when it loads a module and frees the module
 * when it is destroyed. The inner scope therefore unloads both DLLs before one is loaded again.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "NVClass.h"
#include "pe_image.h"

namespace {

struct Probe {
    HMODULE module = nullptr;
    int (*setThrow)(int) = nullptr;
    const void* (*emptyElement)() = nullptr;
    int (*hasUpper)() = nullptr;
    void (*upper)(char*, unsigned) = nullptr;

    template <class F>
    static void Bind(HMODULE m, const char* name, F* out) {
        *out = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
    }

    explicit Probe(const char* file) {
        module = LoadLibraryA(nvtest::BinPath(file).c_str());
        if (module != nullptr) {
            Bind(module, "ProbeSetThrowOnError", &setThrow);
            Bind(module, "ProbeEmptyElement", &emptyElement);
            Bind(module, "ProbeHasUpper", &hasUpper);
            Bind(module, "ProbeUpper", &upper);
        }
    }
    ~Probe() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    bool Ready() const { return setThrow && emptyElement && hasUpper && upper; }
};

// Two modules that link the library each get their own switch, empty element and case
// table, bound while the module loads; unloading them again is clean.
TEST(NVClassModules, EachModuleHasItsOwnStatics) {
    NVRegKey::ThrowOnError = false;
    {
        Probe a("nvclass_probe_a.dll");
        Probe b("nvclass_probe_b.dll");
        ASSERT_TRUE(a.Ready());
        ASSERT_TRUE(b.Ready());

        // Each setThrow call returns the previous value of its module's switch: a's first call
        // sees 0, b still sees 0 after a set its own, and a's second call sees the 1 it set
        // itself.
        EXPECT_EQ(a.setThrow(1), 0);
        EXPECT_EQ(b.setThrow(0), 0) << "the other module's switch was changed";
        EXPECT_EQ(a.setThrow(1), 1);
        EXPECT_FALSE(NVRegKey::ThrowOnError);

        EXPECT_NE(a.emptyElement(), b.emptyElement());
        EXPECT_NE(a.emptyElement(), static_cast<const void*>(&NVVectorEmptyElement<NVString>()));

        EXPECT_EQ(a.hasUpper(), 1);
        EXPECT_EQ(b.hasUpper(), 1);
        char text[8] = "com1:x";
        a.upper(text, sizeof text);
        EXPECT_STREQ(text, "COM1:X");
    }
    // Loaded again after the unload: statics are built afresh.
    Probe again("nvclass_probe_a.dll");
    ASSERT_TRUE(again.Ready());
    EXPECT_EQ(again.setThrow(0), 0);
}

}  // namespace
