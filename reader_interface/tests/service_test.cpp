// nvtal.dll through its exports, against the test reader services, the real loader and the
// real registry: loading, numbering, name resolution, the handle-based calls, the command
// builder, log files, options, and handles after close and after unload.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "box_watcher.h"
#include "tal_fixture.h"

namespace tal_test {
namespace {

using LoadTest = TalTest;
using ReaderTest = TalTest;
using HandleTest = TalTest;
using CommandTest = TalTest;
using LogTest = TalTest;
using OptionsTest = TalTest;

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(LoadTest, NoServiceGivesNoReaders) {
    int count = -1;
    EXPECT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(count, 0);
    int32_t r = 0;
    // ReaderName stores the export's result code in r; index 0 of an empty list is an unknown
    // reader.
    ReaderName(0, &r);
    EXPECT_EQ(r, TAL_ERROR_UNKOWN_READER);
    // The handle is seeded with a marker value, so the test can see that a failed open leaves it
    // untouched, whether the name is empty or null.
    TalReader* handle = reinterpret_cast<TalReader*>(0x1234);
    EXPECT_EQ(NVTalOpenReader(&handle, ""), TAL_ERROR_UNKOWN_READER);
    EXPECT_EQ(NVTalOpenReader(&handle, nullptr), TAL_ERROR_UNKOWN_READER);
    EXPECT_EQ(handle, reinterpret_cast<TalReader*>(0x1234)) << "handle variable must stay unchanged";
}

TEST_F(LoadTest, FirstReaderCallStartsServiceInEntryOrderAndCountIsAskedOnce) {
    Register("Alpha", "tsvca", Service("Alpha"));
    EXPECT_TRUE(Calls().empty()) << "registration must not load anything";
    int count = 0;
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(count, 2);
    // The first count runs entry 1 (init), 11 (version), 10 (service name), then 12 (reader
    // count); Service with no reader list gives two readers here.
    EXPECT_EQ(Ordinals(), (std::vector<int>{1, 11, 10, 12}));
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(Ordinals(), (std::vector<int>{1, 11, 10, 12})) << "a second count must not ask again";

    // Unloading terminates the service; the next call loads it again and asks anew.
    ASSERT_EQ(NVTalUnloadServices(), 0);
    // Unload calls entry 2 on the service, then frees the library.
    EXPECT_EQ(Ordinals(), (std::vector<int>{1, 11, 10, 12, 2}));
    EXPECT_EQ(GetModuleHandleA("tsvca"), nullptr) << "library freed on unload";
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    // After the unload, the whole start sequence, count included, runs again.
    EXPECT_EQ(Ordinals(), (std::vector<int>{1, 11, 10, 12, 2, 1, 11, 10, 12}));
}

TEST_F(LoadTest, NullCountPointerStillStartsTheServices) {
    Register("Alpha", "tsvca", Service("Alpha"));
    // A null pointer gives TAL_ERROR_PARM, but only after init, version and name ran; entry 12 is
    // never asked.
    EXPECT_EQ(NVTalGetReaderCount(nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(Ordinals(), (std::vector<int>{1, 11, 10}));
}

// ---------------------------------------------------------------------------------------------
// Registration

// The service listing reads value names into a buffer of 256 characters and library names
// into one of 1,024 bytes, each with its terminator. A value it cannot read makes the whole
// hive list no service, for every program of the user, and cannot be deregistered (that
// reads the same list): such a registration is refused, and nothing is written.
TEST_F(LoadTest, RegistrationTheListingCouldNotReadBackIsRefused) {
    struct Case {
        const char* what;
        std::string service, library;
    };
    const Case cases[] = {
        {"library of 1,024 characters", "Long", std::string(1024, 'l')},
        {"library of 4,000 characters", "Long", std::string(4000, 'l')},
        {"service name of 256 characters", std::string(256, 's'), "tsvcb"},
        {"both too long", std::string(300, 's'), std::string(2000, 'l')},
    };
    // Each case starts from empty hives with Alpha registered, then checks that the refused
    // registration changed neither hive and that Alpha still loads with its two readers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unloading first makes the count below reload from the registry contents this case set
        // up.
        NVTalUnloadServices();
        RegistrySandbox::Clear(true);
        RegistrySandbox::Clear(false);
        Register("Alpha", "tsvca", Service("Alpha"));
        const auto registered = Strings(true, kDllKey);
        EXPECT_EQ(NVTalRegisterService(c.service.c_str(), c.library.c_str()), TAL_ERROR_PARM);
        EXPECT_EQ(Strings(true, kDllKey), registered);
        EXPECT_EQ(Strings(false, kDllKey), registered);
        ASSERT_EQ(NVTalUnloadServices(), 0);
        int count = -1;
        ASSERT_EQ(NVTalGetReaderCount(&count), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(ReaderName(0), "Alpha:R0");
    }
}

TEST_F(LoadTest, LongestReadableNamesRegisterAreListedAndDeregister) {
    Register("Alpha", "tsvca", Service("Alpha"));
    // 255 and 1,023 characters, one under each buffer, are the longest names that register, list
    // and deregister.
    const std::string service(255, 's');
    const std::string library(1023, 'l');
    Register(service.c_str(), "tsvcb", Service("Beta", {"B0"}));
    ASSERT_EQ(NVTalRegisterService("Wide", library.c_str()), 0);
    for (bool user : {true, false}) {
        auto stored = Strings(user, kDllKey);
        EXPECT_EQ(stored[std::string(255, 'S')], "TSVCB") << user;
        EXPECT_EQ(stored["WIDE"], std::string(1023, 'L')) << user;
    }
    int count = -1;
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    // WIDE's library names no loadable module, so it adds no readers, and the count still
    // succeeds.
    EXPECT_EQ(count, 3) << "Alpha's and Beta's readers; the long library itself does not load";
    ASSERT_EQ(NVTalUnloadServices(), 0);
    EXPECT_EQ(NVTalDeregisterService(service.c_str()), 0);
    // Deregistering by the long name and by lower-case wide leaves only ALPHA in each hive.
    EXPECT_EQ(NVTalDeregisterService("wide"), 0);
    for (bool user : {true, false})
        EXPECT_EQ(Strings(user, kDllKey), (std::map<std::string, std::string>{{"ALPHA", "TSVCA"}})) << user;
}

// How each kind of failing service is treated: skipped silently or with the warning box.
struct LoadCase {
    const char* title;
    const char* library;
    // Version word the test service is configured to report.
    uint16_t version;
    int failOrdinal;  // entry that fails (0: none)
    int failCode;
    int throwOrdinal; // entry that throws (0: none)
    // Whether the service's single reader counts after the start.
    bool loads;
    const char* box;  // expected box text, or null for none
    bool staysLoaded; // library left in the process when the service failed
};

TEST_F(LoadTest, FailingServicesAreSkippedWithOrWithoutWarningBox) {
    // A 0x101 service lacking any of entries 40 to 43, or any service lacking entry 22, is skipped
    // silently; a failing entry shows a box with its code unless the code is TAL_CANCEL or
    // TAL_ERROR_INITFAILED; a throwing Init shows the generic box.
    const LoadCase cases[] = {
        {"version 0x100, base entries only", "tsvcbase", 0x100, 0, 0, 0, true, nullptr, false},
        {"version 0x101 without entries 40 to 43", "tsvcbase", 0x101, 0, 0, 0, false, nullptr, true},
        {"version 0x101 without entry 42", "tsvcno42", 0x101, 0, 0, 0, false, nullptr, true},
        {"version 0x100 without entry 42", "tsvcno42", 0x100, 0, 0, 0, true, nullptr, false},
        {"base entry 22 missing", "tsvcno22", 0x100, 0, 0, 0, false, nullptr, true},
        {"library not on the search path", "nosuchsvc", 0x101, 0, 0, 0, false, nullptr, false},
        {"Init fails", "tsvca", 0x101, 1, TAL_ERROR_MISC, 0, false,
         "Failed to load card reader DLL TSVCA! Error code(0x1000006", true},
        {"version entry fails", "tsvca", 0x101, 11, TAL_ERROR_PROTOCOL, 0, false,
         "Failed to load card reader DLL TSVCA! Error code(0x1000003", true},
        {"name entry fails with a small code", "tsvca", 0x101, 10, 0x2A, 0, false,
         "Failed to load card reader DLL TSVCA! Error code(0x2A", true},
        {"Init fails with TAL_CANCEL", "tsvca", 0x101, 1, TAL_CANCEL, 0, false, nullptr, true},
        {"Init fails with TAL_ERROR_INITFAILED", "tsvca", 0x101, 1, TAL_ERROR_INITFAILED, 0, false, nullptr, true},
        {"Init throws", "tsvca", 0x101, 0, 0, 1, false, "Failed to load card reader DLL for unknown reasons!", true},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.title);
        TsvcReset();
        RegistrySandbox::Clear(true);
        RegistrySandbox::Clear(false);
        TsvcConfig config = Service("Svc", {"R0"}, c.version);
        // Zero in failOrdinal or throwOrdinal injects no fault.
        if (c.failOrdinal != 0) config.fail[c.failOrdinal] = c.failCode;
        if (c.throwOrdinal != 0) config.throwAt[c.throwOrdinal] = 1;
        Register("Svc", c.library, config);
        int count = -1;
        {
            // The watcher gathers the texts of the boxes shown while it lives, which here spans
            // the whole start.
            BoxWatcher watcher;
            ASSERT_EQ(NVTalGetReaderCount(&count), 0);
            std::vector<std::string> boxes = watcher.Texts();
            if (c.box != nullptr) {
                ASSERT_EQ(boxes.size(), 1u) << "the tests that show windows need a display: xvfb-run";
                EXPECT_EQ(boxes[0], c.box);
            } else {
                EXPECT_TRUE(boxes.empty()) << boxes.front();
            }
        }
        EXPECT_EQ(count, c.loads ? 1 : 0);
        ASSERT_EQ(NVTalUnloadServices(), 0);
        // A library that was found but rejected stays in the process after unload; one that loaded
        // fully is freed, and one never found was never loaded.
        EXPECT_EQ(GetModuleHandleA(c.library) != nullptr, c.staysLoaded);
        if (c.staysLoaded) {
            // Loaded already: the next start skips it without a box, even with the fault gone.
            Configure(c.library, Service("Svc", {"R0"}, 0x100));
            BoxWatcher watcher;
            ASSERT_EQ(NVTalGetReaderCount(&count), 0);
            EXPECT_EQ(count, 0);
            EXPECT_TRUE(watcher.Texts().empty());
            // The module is still mapped after this unload; the loop below frees it until
            // GetModuleHandleA no longer finds it, so the next case loads the library afresh.
            ASSERT_EQ(NVTalUnloadServices(), 0);
            while (HMODULE module = GetModuleHandleA(c.library)) FreeLibrary(module);
        }
    }
}

TEST_F(LoadTest, OptionsWordReachesServiceBeforeItsInit) {
    Register("Alpha", "tsvca", Service("Alpha"));
    Register("Base", "tsvcbase", Service("Base", {"B0"}, 0x100));
    // Setting options with no name starts the services, and a 0x101 service gets entry 42 with
    // handle 0 and the word before its init.
    ASSERT_EQ(NVTalSetOptions2(nullptr, 1), 0);
    // Version and name come before entry 42, and init comes after it.
    EXPECT_EQ(Ordinals("tsvca"), (std::vector<int>{11, 10, 42, 1}));
    ASSERT_EQ(CallsOf(42, "tsvca").size(), 1u);
    EXPECT_EQ(CallsOf(42, "tsvca")[0].a, 0);
    EXPECT_EQ(CallsOf(42, "tsvca")[0].b, 1);
    EXPECT_EQ(Ordinals("tsvcbase"), (std::vector<int>{11, 10, 1})) << "a 0x100 service has no entry 42";

    // Once started, the word goes to every loaded service at once; refusals are ignored.
    TsvcConfig refusing = Service("Alpha");
    refusing.fail[42] = TAL_ERROR_MISC;
    Configure("tsvca", refusing);
    // The service's refusal is ignored, and the export still returns 0.
    EXPECT_EQ(NVTalSetOptions2(nullptr, 7), 0);
    ASSERT_EQ(CallsOf(42, "tsvca").size(), 2u);
    EXPECT_EQ(CallsOf(42, "tsvca")[1].b, 7);
    Configure("tsvca", Service("Alpha"));
    EXPECT_EQ(NVTalSetOptions2(nullptr, 9), 0);
    // The last word, 9, is what the service holds for handle 0.
    EXPECT_EQ(TsvcStoredOptions("tsvca", 0), 9);
}

TEST_F(LoadTest, ServiceNamesAreCutTo16Characters) {
    TsvcConfig sixteen = Service("ABCDEFGHIJKLMNOP");
    TsvcConfig seventeen = Service("x");
    // Seventeen bytes with no terminator inside: the library takes only the first 16.
    std::memcpy(seventeen.serviceName, "QRSTUVWXYZ0123456", 17);  // no NUL within 17 bytes
    seventeen.serviceNameBytes = 17;
    Register("S16", "tsvca", sixteen);
    Register("S17", "tsvcb", seventeen);
    EXPECT_EQ(ReaderName(0), "ABCDEFGHIJKLMNOP:R0");
    // Index 2, because S16's two readers are indexes 0 and 1.
    EXPECT_EQ(ReaderName(2), "QRSTUVWXYZ012345:R0");
}

// Alpha's term entry throws and Beta's returns an error; unload still returns 0, frees both
// libraries, and both load again with their four readers.
TEST_F(LoadTest, TermThatThrowsStillEmptiesTheListAndFreesTheLibrary) {
    TsvcConfig throwing = Service("Alpha");
    throwing.throwAt[2] = 1;
    Register("Alpha", "tsvca", throwing);
    TsvcConfig failing = Service("Beta");
    failing.fail[2] = TAL_ERROR_MISC;
    Register("Beta", "tsvcb", failing);
    int count = 0;
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(NVTalUnloadServices(), 0);
    EXPECT_EQ(GetModuleHandleA("tsvca"), nullptr);
    EXPECT_EQ(GetModuleHandleA("tsvcb"), nullptr);
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(count, 4) << "both services load again after the unload";
}

// ---------------------------------------------------------------------------------------------
// Numbering and names

TEST_F(ReaderTest, ReadersOfTwoServicesAreNumberedInOneSequence) {
    Register("SvcA", "tsvca", Service("SvcA", {"A0", "A1"}));
    Register("SvcB", "tsvcb", Service("SvcB", {"B0", "B1", "B2"}));
    int count = 0;
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(count, 5);
    const char* expected[] = {"SvcA:A0", "SvcA:A1", "SvcB:B0", "SvcB:B1", "SvcB:B2"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReaderName(i), expected[i]) << "index " << i;
    // Entry 13 asks a service for a name by its local index: global index 2 minus SvcA's two
    // readers gives 0.
    std::vector<TsvcCall> names = CallsOf(13, "tsvcb");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0].a, 0) << "global index 2 is B's reader 0";
    // One past the end, further past, negative and the smallest int are all unknown readers.
    for (int index : {5, 6, -1, INT_MIN}) {
        int32_t r = 0;
        ReaderName(index, &r);
        EXPECT_EQ(r, TAL_ERROR_UNKOWN_READER) << "index " << index;
    }
    EXPECT_EQ(NVTalGetReaderName(0, nullptr), TAL_ERROR_PARM);
}

TEST_F(ReaderTest, MachineServicesComeFirstAndAMissingLibraryIsLeftOut) {
    TsvcConfigure("tsvca", &static_cast<const TsvcConfig&>(Service("User", {"U0"})));
    TsvcConfigure("tsvcb", &static_cast<const TsvcConfig&>(Service("Machine", {"M0"})));
    // Values are written directly: AUSER in the user hive, AMISSING and BMACHINE in the machine
    // hive.
    WriteString(true, kDllKey, "AUSER", "TSVCA");
    WriteString(false, kDllKey, "AMISSING", "NOSUCHSVC");
    WriteString(false, kDllKey, "BMACHINE", "TSVCB");
    // Machine services load before user services, and AMISSING's library is absent and adds no
    // readers, so Machine's reader is index 0.
    EXPECT_EQ(ReaderName(0), "Machine:M0");
    EXPECT_EQ(ReaderName(1), "User:U0");
}

TEST_F(ReaderTest, ReaderCountFailureIsReportedAndAskedAgain) {
    TsvcConfig failing = Service("Alpha");
    failing.fail[12] = TAL_ERROR_MISC;
    Register("Alpha", "tsvca", failing);
    Register("Beta", "tsvcb", Service("Beta", {"B0"}));
    int count = -1;
    // Alpha's entry 12 fails: the export returns that code and reports the sum counted before it,
    // 0, leaving Beta uncounted.
    EXPECT_EQ(NVTalGetReaderCount(&count), TAL_ERROR_MISC);
    EXPECT_EQ(count, 0) << "the sum so far";
    Configure("tsvca", Service("Alpha", {"A0", "A1"}));
    // A failed count is not kept, so Alpha is asked again (two calls to entry 12) and Beta is
    // added: 2 + 1 = 3.
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(CallsOf(12, "tsvca").size(), 2u);
    // Kept from now on, whatever the service would say.
    Configure("tsvca", Service("Alpha", {"A0", "A1", "A2", "A3"}));
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_EQ(count, 3);
    NVTalUnloadServices();
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    // Only an unload drops the kept counts: 4 + 1 = 5.
    EXPECT_EQ(count, 5);
}

TEST_F(ReaderTest, LongNamesAreCutAndServiceTextsNeverReadPastTheirBuffers) {
    std::string long300(300, 'n');
    TsvcConfig config = Service("Svc", {"short"});
    // Reader 0's name fills its whole field with x and no terminator; reader 1 is empty.
    std::memset(config.readerNames[0], 'x', sizeof(config.readerNames[0]));  // no NUL at all
    config.readerNames[1][0] = 0;
    config.readerCount = 2;
    Register("Svc", "tsvca", config);
    char buffer[300];
    std::memset(buffer, 0x7F, sizeof(buffer));
    ASSERT_EQ(NVTalGetReaderName(0, buffer), 0);
    // Output is "Svc:" plus 253 x's, 257 characters in all, with the terminator at byte 257, so
    // the caller's buffer needs 258 bytes.
    EXPECT_EQ(std::string(buffer), "Svc:" + std::string(253, 'x'));
    EXPECT_EQ(buffer[257], 0);
    EXPECT_EQ(buffer[258], 0x7F) << "nothing written past byte 257";
    // An empty reader name still yields the service prefix and the colon.
    EXPECT_EQ(ReaderName(1), "Svc:");
}

struct ResolveCase {
    const char* name;
    int32_t result;
    const char* readerPart;  // what the service receives
};

TEST_F(ReaderTest, NamesResolveByServiceNameInAnyCase) {
    Register("TestSvc", "tsvca", Service("TestSvc"));
    // Colons split the name and empty pieces are skipped: the first piece names the service in any
    // case, the second goes to the service as typed, and further pieces are dropped.
    const ResolveCase cases[] = {
        {"TestSvc:R1", 0, "R1"},
        {"testsvc:r1", 0, "r1"},
        {"TESTSVC::R1", 0, "R1"},
        {"TestSvc", 0, ""},
        {"TestSvc:R1:extra", 0, "R1"},
        {":TestSvc", 0, ""},
        {"Other:R1", TAL_ERROR_UNKOWN_READER, nullptr},
        {":R1", TAL_ERROR_UNKOWN_READER, nullptr},
        {":::", TAL_ERROR_UNKOWN_READER, nullptr},
        {"", TAL_ERROR_UNKOWN_READER, nullptr},  // no default reader stored
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the test service, so the one entry-20 record belongs to this open
        // alone.
        TsvcReset();
        Configure("tsvca", Service("TestSvc"));
        TalReader* handle = nullptr;
        ASSERT_EQ(NVTalOpenReader(&handle, c.name), c.result);
        if (c.result != 0) {
            // A failed open leaves the handle null, as it started.
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        std::vector<TsvcCall> opens = CallsOf(20);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_STREQ(opens[0].text, c.readerPart);
        // The reader argument is zero-filled past its text to the full NVRWL_READER_ARG_BUFFER
        // size.
        for (size_t i = std::strlen(c.readerPart); i < NVRWL_READER_ARG_BUFFER; ++i) {
            ASSERT_EQ(opens[0].text[i], 0) << "byte " << i << " of the reader argument";
        }
        EXPECT_EQ(NVTalCloseReader(handle), 0);
    }
}

TEST_F(ReaderTest, EmptyNameOpensTheDefaultReaderWhateverItsCase) {
    Register("Serial", "tsvca", Service("Serial", {"COM1"}));
    // The default is stored upper-case, yet it resolves to Serial, and COM1 reaches the service as
    // stored.
    ASSERT_EQ(NVTalSetDefaultReader("SERIAL:COM1"), 0);
    TalReader* handle = nullptr;
    ASSERT_EQ(NVTalOpenReader(&handle, nullptr), 0);
    EXPECT_STREQ(CallsOf(20)[0].text, "COM1");
    EXPECT_EQ(NVTalCloseReader(handle), 0);

    // A reader part longer than 257 characters reaches the service cut to 257.
    std::string longName = "Serial:" + std::string(400, 'L');
    ASSERT_EQ(NVTalOpenReader(&handle, longName.c_str()), 0);
    // 258 bytes: 257 L's and then the terminator.
    EXPECT_EQ(std::string(CallsOf(20)[1].text, 258), std::string(257, 'L') + '\0');
    EXPECT_EQ(NVTalCloseReader(handle), 0);
}

TEST_F(ReaderTest, DefaultReaderPrefersTheCurrentUser) {
    char buffer[300];
    std::memset(buffer, 0x7F, sizeof(buffer));
    ASSERT_EQ(NVTalGetDefaultReader(buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Even an empty default zeroes the buffer through byte 257.
    EXPECT_EQ(buffer[257], 0);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kDefaultKey)) << "reading creates the keys";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kDllKey));

    WriteString(false, kDefaultKey, "Default", "Machine:M1");
    ASSERT_EQ(NVTalGetDefaultReader(buffer), 0);
    EXPECT_STREQ(buffer, "Machine:M1");
    WriteString(true, kDefaultKey, "Default", "");
    ASSERT_EQ(NVTalGetDefaultReader(buffer), 0);
    EXPECT_STREQ(buffer, "Machine:M1") << "an empty user value counts as none";
    WriteString(true, kDefaultKey, "Default", "User:U1");
    ASSERT_EQ(NVTalGetDefaultReader(buffer), 0);
    EXPECT_STREQ(buffer, "User:U1");

    ASSERT_EQ(NVTalSetDefaultReader("any:thing"), 0);
    EXPECT_EQ(Strings(true, kDefaultKey)["Default"], "any:thing");
    EXPECT_EQ(Strings(false, kDefaultKey)["Default"], "any:thing");
    EXPECT_EQ(NVTalSetDefaultReader(nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalGetDefaultReader(nullptr), TAL_ERROR_PARM);

    // 257 characters is the longest name that reads back whole; a longer one is refused
    // and the default in place stays, in both hives.
    std::string longest = "svc:" + std::string(TAL_NAME_MAX - 4, 'd');
    // TAL_NAME_MAX characters in all: "svc:" plus TAL_NAME_MAX - 4 d's.
    ASSERT_EQ(NVTalSetDefaultReader(longest.c_str()), 0);
    std::memset(buffer, 0x7F, sizeof(buffer));
    ASSERT_EQ(NVTalGetDefaultReader(buffer), 0);
    EXPECT_EQ(std::string(buffer), longest);
    // Nothing is written past the terminator at byte 257.
    EXPECT_EQ(buffer[258], 0x7F);
    // One character over the limit, and well over it, are both refused, and the longest default
    // stays in place.
    for (size_t length : {size_t{TAL_NAME_MAX + 1}, size_t{300}}) {
        std::string tooLong = "svc:" + std::string(length - 4, 'e');
        EXPECT_EQ(NVTalSetDefaultReader(tooLong.c_str()), TAL_ERROR_PARM) << length;
        ASSERT_EQ(NVTalGetDefaultReader(buffer), 0);
        EXPECT_EQ(std::string(buffer), longest) << length;
        EXPECT_EQ(Strings(true, kDefaultKey)["Default"], longest);
        EXPECT_EQ(Strings(false, kDefaultKey)["Default"], longest);
    }
}

// ---------------------------------------------------------------------------------------------
// Handle-based calls

class OpenReaderTest : public TalTest {
protected:
    // Each test starts with Svc registered and R0 open in handle_; a test that closes the handle
    // itself sets handle_ to null, so TearDown does not close it twice.
    void SetUp() override {
        TalTest::SetUp();
        Register("Svc", "tsvca", Service("Svc"));
        ASSERT_EQ(NVTalOpenReader(&handle_, "Svc:R0"), 0);
        serviceHandle_ = CallsOf(20).empty() ? -1 : 0;
    }
    void TearDown() override {
        if (handle_ != nullptr) NVTalCloseReader(handle_);
        TalTest::TearDown();
    }
    // The service handle that the service gave for the open reader.
    int ServiceHandle() {
        // The a field of the last entry-21 call is the handle the library gave the service's
        // close; -1 before any close.
        std::vector<TsvcCall> closes = CallsOf(21);
        return closes.empty() ? -1 : closes.back().a;
    }

    TalReader* handle_ = nullptr;
    int serviceHandle_ = 0;
};

TEST_F(OpenReaderTest, CallsReachTheServiceWithTheServiceHandle) {
    EXPECT_EQ(NVTalWaitCard(handle_, 1234), 0);
    AtrRecord atr{};
    EXPECT_EQ(NVTalConnect(handle_, &atr), 0);
    EXPECT_EQ(atr.length, 3);
    EXPECT_EQ(NVTalReconnect(handle_, nullptr), 0);
    EXPECT_EQ(NVTalDisconnect(handle_), 0);
    TsvcConfig noCard = Service("Svc");
    noCard.cardPresent = 0;
    Configure("tsvca", noCard);
    EXPECT_EQ(NVTalWaitCard(handle_, -1), TAL_ERROR_NO_CARD);

    std::vector<TsvcCall> calls = Calls();
    std::vector<int> handleCalls;
    int serviceHandle = -1;
    for (const TsvcCall& call : calls) {
        // Only entries 22, 30, 31 and 32 carry the service handle in a, and every such call must
        // carry the same one.
        if (call.ordinal == 22 || call.ordinal == 30 || call.ordinal == 31 || call.ordinal == 32) {
            handleCalls.push_back(call.ordinal);
            if (serviceHandle < 0) serviceHandle = call.a;
            EXPECT_EQ(call.a, serviceHandle);
        }
    }
    EXPECT_EQ(handleCalls, (std::vector<int>{22, 30, 31, 32, 22}));
    EXPECT_GE(serviceHandle, 1000);
    EXPECT_EQ(CallsOf(22)[0].b, 1234);
    EXPECT_EQ(CallsOf(22)[1].b, -1);
    EXPECT_EQ(CallsOf(30)[0].pointer, &atr) << "the caller's record is passed unchanged";
    EXPECT_EQ(CallsOf(31)[0].pointer, nullptr);

    ASSERT_EQ(NVTalCloseReader(handle_), 0);
    // Close hands entry 21 that same service handle.
    EXPECT_EQ(CallsOf(21).back().a, serviceHandle);
    handle_ = nullptr;
}

TEST_F(OpenReaderTest, ServiceFailuresPassThroughUnchanged) {
    TsvcConfig failing = Service("Svc");
    failing.fail[30] = 0x1234567;
    failing.fail[32] = TAL_ERROR_READER_BUSY;
    failing.fail[33] = TAL_ERROR_PROTOCOL;
    failing.throwAt[22] = 1;
    Configure("tsvca", failing);
    AtrRecord atr{};
    // Service codes come back unchanged, even an arbitrary value that is no TAL code.
    EXPECT_EQ(NVTalConnect(handle_, &atr), 0x1234567);
    EXPECT_EQ(NVTalDisconnect(handle_), TAL_ERROR_READER_BUSY);
    unsigned char command[4] = {0, 0xA4, 0, 0};
    unsigned char response[16];
    int length = sizeof(response);
    EXPECT_EQ(NVTalTransaction(handle_, command, 4, response, &length), TAL_ERROR_PROTOCOL);
    EXPECT_EQ(NVTalWaitCard(handle_, 0), TAL_ERROR_EXCEPTION) << "an entry that throws";
}

TEST_F(OpenReaderTest, FailedCloseKeepsTheHandleUsable) {
    TsvcConfig failing = Service("Svc");
    failing.fail[21] = TAL_ERROR_MISC;
    Configure("tsvca", failing);
    // A failed close returns the service's code and keeps the record: the handle still waits and
    // closes later, and a third close is refused.
    EXPECT_EQ(NVTalCloseReader(handle_), TAL_ERROR_MISC);
    Configure("tsvca", Service("Svc"));
    EXPECT_EQ(NVTalWaitCard(handle_, 0), 0);
    EXPECT_EQ(NVTalCloseReader(handle_), 0);
    EXPECT_EQ(CallsOf(21).size(), 2u);
    EXPECT_EQ(NVTalCloseReader(handle_), TAL_ERROR_PARM) << "closed handle";
    handle_ = nullptr;
}

struct CallbackLog {
    std::vector<std::pair<int, void*>> events;
    // Stores each event together with the context received, which is the log itself, so both can
    // be checked.
    static void NVTAL_API Record(int event, void* context) {
        static_cast<CallbackLog*>(context)->events.push_back({event, context});
    }
    // Throws an int, to see how the connect treats a callback that raises.
    static void NVTAL_API Throw(int, void*) { throw 5; }
};

TEST_F(OpenReaderTest, ConnectCallsTheCallbackOnceAfterTheServiceConnected) {
    CallbackLog log;
    ASSERT_EQ(NVTalSetEventCallback(handle_, &CallbackLog::Record, &log), 0);
    AtrRecord atr{};
    ASSERT_EQ(NVTalConnect(handle_, &atr), 0);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, TAL_EVENT_CONNECTED);
    EXPECT_EQ(log.events[0].second, &log);
    // Reconnect raises the event too.
    ASSERT_EQ(NVTalReconnect(handle_, &atr), 0);
    EXPECT_EQ(log.events.size(), 2u);

    TsvcConfig failing = Service("Svc");
    failing.fail[30] = TAL_ERROR_NO_CARD;
    Configure("tsvca", failing);
    EXPECT_EQ(NVTalConnect(handle_, &atr), TAL_ERROR_NO_CARD);
    EXPECT_EQ(log.events.size(), 2u) << "no event after a failed connect";

    Configure("tsvca", Service("Svc"));
    ASSERT_EQ(NVTalSetEventCallback(handle_, nullptr, nullptr), 0);
    ASSERT_EQ(NVTalConnect(handle_, &atr), 0);
    EXPECT_EQ(log.events.size(), 2u) << "callback removed";

    // A callback that throws ends the connect with TAL_ERROR_EXCEPTION; the card stays connected.
    ASSERT_EQ(NVTalSetEventCallback(handle_, &CallbackLog::Throw, nullptr), 0);
    EXPECT_EQ(NVTalConnect(handle_, &atr), TAL_ERROR_EXCEPTION);
    // No entry-32 call: the library does not disconnect after the callback threw.
    EXPECT_TRUE(CallsOf(32).empty());
}

// Every export that takes a reader handle refuses this one without calling a service.
void ExpectEveryHandleCallRefused(TalReader* h) {
    // Each handle export must return TAL_ERROR_PARM for h.
    AtrRecord atr{};
    unsigned char buffer[8] = {};
    int length = 8;
    short shortLength = 8;
    unsigned short sw = 0;
    int options = 0;
    EXPECT_EQ(NVTalWaitCard(h, 0), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalConnect(h, &atr), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalReconnect(h, &atr), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalDisconnect(h), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalTransaction(h, buffer, 4, buffer, &length), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalTransaction2(h, 0, 0, 0, 0, 0, nullptr, -1, buffer, &shortLength, &sw), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalSetLogFile(h, "never_opened.txt"), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalSetOptions(h, 1), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalGetOptions(h, &options), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalSetEventCallback(h, nullptr, nullptr), TAL_ERROR_PARM);
    // The log call must not have created the file it was given.
    EXPECT_EQ(GetFileAttributesA("never_opened.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(OpenReaderTest, InvalidHandlesAreRefusedWithoutReadingThem) {
    // A foreign record that merely looks like a handle, and pointers into nowhere.
    struct { uint32_t guards[64]; } fake;
    // The fake is filled with one repeated word so that it looks like a record; it must still be
    // refused.
    for (auto& word : fake.guards) word = 0x4C415452;
    // Null, the fake record, a low address and one near the top of the address space.
    TalReader* foreign[] = {nullptr, reinterpret_cast<TalReader*>(&fake),
                            reinterpret_cast<TalReader*>(static_cast<uintptr_t>(0x10)),
                            reinterpret_cast<TalReader*>(~static_cast<uintptr_t>(0xF))};
    for (TalReader* h : foreign) {
        SCOPED_TRACE(testing::Message() << "handle " << h);
        EXPECT_EQ(NVTalCloseReader(h), TAL_ERROR_PARM);
        ExpectEveryHandleCallRefused(h);
    }
    std::vector<int> handleCalls = Ordinals();
    // Only SetUp's calls appear: init, version, name and open.
    EXPECT_EQ(handleCalls, (std::vector<int>{1, 11, 10, 20})) << "no service call for an invalid handle";
}

TEST_F(OpenReaderTest, LiveHandleWithABrokenGuardWordIsRefused) {
    // The record starts with its first guard word.
    uint32_t* headGuard = reinterpret_cast<uint32_t*>(handle_);
    const uint32_t saved = *headGuard;
    *headGuard = saved ^ 1;
    CallbackLog log;
    EXPECT_EQ(NVTalSetEventCallback(handle_, &CallbackLog::Record, &log), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalCloseReader(handle_), TAL_ERROR_PARM);
    ExpectEveryHandleCallRefused(handle_);
    *headGuard = saved;
    AtrRecord atr{};
    // Restoring the word makes the handle work again, so the refusals left the record intact.
    EXPECT_EQ(NVTalConnect(handle_, &atr), 0);
    EXPECT_TRUE(log.events.empty()) << "the refused callback was never stored";
}

TEST_F(OpenReaderTest, HandlesLeftOpenOverAnUnloadAreOrphaned) {
    CallbackLog log;
    ASSERT_EQ(NVTalSetEventCallback(handle_, &CallbackLog::Record, &log), 0);
    TalReader* second = nullptr;
    ASSERT_EQ(NVTalOpenReader(&second, "Svc:R1"), 0);
    std::string path = "orphan_log.txt";
    std::remove(path.c_str());
    ASSERT_EQ(NVTalSetLogFile(second, path.c_str()), 0);
    ASSERT_EQ(NVTalUnloadServices(), 0);
    // The calls recorded from here on are checked below.
    const size_t callsAfterUnload = Calls().size();

    ExpectEveryHandleCallRefused(handle_);
    EXPECT_TRUE(log.events.empty());

    // Closing frees the record without a service; the log is closed with it.
    EXPECT_EQ(NVTalCloseReader(handle_), 0);
    EXPECT_EQ(NVTalCloseReader(second), 0);
    EXPECT_EQ(NVTalCloseReader(handle_), TAL_ERROR_PARM);
    handle_ = nullptr;
    // The services were loaded again by the calls above, but no service saw a handle call.
    for (size_t i = callsAfterUnload; i < Calls().size(); ++i) {
        int ordinal = Calls()[i].ordinal;
        EXPECT_TRUE(ordinal == 1 || ordinal == 10 || ordinal == 11) << "ordinal " << ordinal;
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // Only the Start and End lines: nothing was logged between them.
    EXPECT_EQ(text.str(), "Start log:\nEnd log:\n");
    file.close();
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------------------------
// Command builder

TEST_F(OpenReaderTest, Transaction2BuildsTheCommandAndSplitsTheStatusWord) {
    TsvcConfig replying = Service("Svc");
    const uint8_t reply[] = {1, 2, 3, 4, 0x90, 0x00};
    std::memcpy(replying.reply, reply, sizeof(reply));
    replying.replyLength = sizeof(reply);
    Configure("tsvca", replying);

    const unsigned char data[3] = {0xA1, 0xA2, 0xA3};
    unsigned char response[8];
    std::memset(response, 0xEE, sizeof(response));
    short length = 4;
    unsigned short sw = 0;
    // CLA C0, INS 08, P1 01, P2 02, Lc 3, three data bytes, Le 4: the service gets header, Lc,
    // data and Le, nine bytes.
    ASSERT_EQ(NVTalTransaction2(handle_, 0xC0, 0x08, 0x01, 0x02, 3, data, 4, response, &length, &sw), 0);
    EXPECT_EQ(sw, 0x9000);
    ASSERT_EQ(length, 4);
    // Only the 4 data bytes are copied, and byte 4 keeps its fill value.
    EXPECT_EQ(std::vector<unsigned char>(response, response + 5), (std::vector<unsigned char>{1, 2, 3, 4, 0xEE}));
    TsvcCall sent = CallsOf(33).back();
    EXPECT_EQ(std::vector<uint8_t>(sent.data, sent.data + sent.dataLength),
              (std::vector<uint8_t>{0xC0, 0x08, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3, 0x04}));
    // 4 bytes for Le plus 2 for the status word gives 6.
    EXPECT_EQ(sent.capacity, 6) << "room for the data and the status word";

    // Lc 255 and Le 0: 261 bytes.
    std::vector<unsigned char> big(255, 0x5A);
    length = 4;
    // 4 header bytes + 1 Lc + 255 data + 1 Le = 261; an Le of 0 is still sent as a byte.
    ASSERT_EQ(NVTalTransaction2(handle_, 0, 0xD6, 0, 0, 255, big.data(), 0, response, &length, &sw), 0);
    EXPECT_EQ(CallsOf(33).back().b, 261);

    // A single status byte, and an empty reply.
    replying.reply[0] = 0x6A;
    replying.replyLength = 1;
    Configure("tsvca", replying);
    length = 4;
    // Le -1 and no data send the header alone; a one-byte reply becomes status 0x6A00 with no
    // data.
    ASSERT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, response, &length, &sw), 0);
    EXPECT_EQ(sw, 0x6A00);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(CallsOf(33).back().b, 4) << "header alone";
    replying.replyLength = 0;
    Configure("tsvca", replying);
    length = 0;
    ASSERT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, 0, response, &length, &sw), 0);
    // An empty reply yields status 0x6786 and length 0, and a capacity of 2 leaves room for the
    // status word alone.
    EXPECT_EQ(sw, 0x6786);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(CallsOf(33).back().capacity, 2);
}

TEST_F(OpenReaderTest, Transaction2RefusesBadArgumentsAndDistrustsTheReplyLength) {
    unsigned char response[8];
    short length = 4;
    unsigned short sw = 0;
    const unsigned char data[1] = {0};
    short negative = -1;
    // A negative or null length, a null response, a null status, or Lc 1 with null data is each
    // refused before the service is called.
    EXPECT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, response, &negative, &sw), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, response, nullptr, &sw), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, nullptr, &length, &sw), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, response, &length, nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 1, nullptr, -1, response, &length, &sw), TAL_ERROR_PARM);
    EXPECT_TRUE(CallsOf(33).empty());
    // Lc 1 with data and Le -1 is accepted.
    EXPECT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 1, data, -1, response, &length, &sw), 0);

    // A service that reports more than it was given room for, or a negative length.
    TsvcConfig lying = Service("Svc");
    const uint8_t reply[] = {7, 7, 0x90, 0x00};
    std::memcpy(lying.reply, reply, sizeof(reply));
    lying.replyLength = sizeof(reply);
    // The service claims 100000 bytes; length stays at the 2 the caller allowed, the status word
    // is taken, and no further byte is written.
    lying.reportLength = 100000;
    Configure("tsvca", lying);
    std::memset(response, 0xEE, sizeof(response));
    length = 2;
    ASSERT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, response, &length, &sw), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(response[2], 0xEE);
    // A negative reported length is treated as an empty reply: length 0 and status 0x6786.
    lying.reportLength = -7;
    Configure("tsvca", lying);
    ASSERT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, response, &length, &sw), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(sw, 0x6786);

    // A reply that did not fit: the service's code, and no output written.
    TsvcConfig overflowing = Service("Svc");
    // A 10-byte reply against room for 2 + 2 fails with TAL_ERROR_OVERFLOW, and length and sw keep
    // their values.
    overflowing.replyLength = 10;
    Configure("tsvca", overflowing);
    length = 2;
    sw = 0x1111;
    EXPECT_EQ(NVTalTransaction2(handle_, 0, 0, 0, 0, 0, nullptr, -1, response, &length, &sw), TAL_ERROR_OVERFLOW);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(sw, 0x1111);
}

// ---------------------------------------------------------------------------------------------
// Log file

// Read in text mode: the log is a text file of the platform (lines end in CR LF).
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(OpenReaderTest, LogFileHoldsStartAndEndLines) {
    const std::string first = "nvtal_log_1.txt";
    const std::string second = "nvtal_log_2.txt";
    std::remove(first.c_str());
    std::remove(second.c_str());

    ASSERT_EQ(NVTalSetLogFile(handle_, first.c_str()), 0);
    // A null name ends the current log, writing its End line.
    ASSERT_EQ(NVTalSetLogFile(handle_, nullptr), 0);
    EXPECT_EQ(ReadFile(first), "Start log:\nEnd log:\n");
    ASSERT_EQ(NVTalSetLogFile(handle_, first.c_str()), 0);
    ASSERT_EQ(NVTalSetLogFile(handle_, nullptr), 0);
    EXPECT_EQ(ReadFile(first), "Start log:\nEnd log:\nStart log:\nEnd log:\n") << "appended";
    EXPECT_EQ(NVTalSetLogFile(handle_, nullptr), 0) << "no log to close";

    // Replacing a log ends the old file first.
    ASSERT_EQ(NVTalSetLogFile(handle_, first.c_str()), 0);
    // Opening the second file first ends the first, adding its End line there.
    ASSERT_EQ(NVTalSetLogFile(handle_, second.c_str()), 0);
    EXPECT_EQ(ReadFile(first), "Start log:\nEnd log:\nStart log:\nEnd log:\nStart log:\nEnd log:\n");

    // A successful close ends the log too; nothing stays buffered.
    ASSERT_EQ(NVTalCloseReader(handle_), 0);
    handle_ = nullptr;
    EXPECT_EQ(ReadFile(second), "Start log:\nEnd log:\n");
    // The remove succeeds only because the close released the file.
    EXPECT_EQ(std::remove(second.c_str()), 0) << "file closed";
    EXPECT_EQ(std::remove(first.c_str()), 0);
}

TEST_F(OpenReaderTest, LogFileThatCannotBeOpenedLeavesNoLog) {
    // A path in a folder that does not exist fails with TAL_ERROR_MISC and keeps no log, so a null
    // name then has nothing to close.
    EXPECT_EQ(NVTalSetLogFile(handle_, "no_such_folder\\x\\log.txt"), TAL_ERROR_MISC);
    EXPECT_EQ(NVTalSetLogFile(handle_, nullptr), 0);
    // Four calls: init, version, name and SetUp's open.
    EXPECT_TRUE(CallsOf(20).size() == 1u && Calls().size() == 4u) << "the log never calls the service";
}

// ---------------------------------------------------------------------------------------------
// Features, card presence, options

TEST_F(OptionsTest, NamedCallsResolveTheReaderAndPassArgumentsUnchanged) {
    Register("Svc", "tsvca", Service("Svc"));
    Register("Old", "tsvcbase", Service("Old", {"O0"}, 0x100));
    // The default is stored in lower case, and resolution ignores case.
    ASSERT_EQ(NVTalSetDefaultReader("svc:R1"), 0);

    int features = -1;
    EXPECT_EQ(NVTalGetFeatures("Svc:R0", &features), 0);
    EXPECT_EQ(features, 0x55);
    EXPECT_STREQ(CallsOf(40).back().text, "R0");
    EXPECT_EQ(NVTalGetFeatures("", &features), 0);
    EXPECT_STREQ(CallsOf(40).back().text, "R1") << "empty name: the default reader";
    EXPECT_EQ(NVTalGetFeatures("Svc:R0", nullptr), TAL_ERROR_PARM);
    features = -1;
    // A 0x100 service has no entry 40, so the call succeeds with features 0.
    EXPECT_EQ(NVTalGetFeatures("Old:O0", &features), 0);
    EXPECT_EQ(features, 0) << "a 0x100 service has no features";
    TsvcConfig refusing = Service("Svc");
    refusing.fail[40] = TAL_ERROR_NOT_SUPPORTED;
    refusing.fail[41] = TAL_ERROR_MISC;
    Configure("tsvca", refusing);
    features = -1;
    // A features refusal still returns 0 with features 0, while card presence passes its failure
    // through.
    EXPECT_EQ(NVTalGetFeatures("Svc:R0", &features), 0);
    EXPECT_EQ(features, 0);
    EXPECT_EQ(NVTalCardInReader("Svc:R0", 3), TAL_ERROR_MISC);
    EXPECT_EQ(NVTalGetFeatures("Nope:R0", &features), TAL_ERROR_UNKOWN_READER);

    TsvcConfig noCard = Service("Svc");
    noCard.cardPresent = 0;
    Configure("tsvca", Service("Svc"));
    // A null name uses the default R1, and the second argument passes unchanged, even -77.
    EXPECT_EQ(NVTalCardInReader(nullptr, -77), 0);
    EXPECT_EQ(CallsOf(41).back().b, -77);
    EXPECT_STREQ(CallsOf(41).back().text, "R1");
    Configure("tsvca", noCard);
    EXPECT_EQ(NVTalCardInReader("Svc:R0", 0), TAL_ERROR_NO_CARD);
    // Card presence on a 0x100 service gives TAL_ERROR_NOT_SUPPORTED.
    EXPECT_EQ(NVTalCardInReader("Old:O0", 0), TAL_ERROR_NOT_SUPPORTED);

    // Named options go to the whole service (handle 0).
    EXPECT_EQ(NVTalSetOptions2("Svc:R0", 12), 0);
    EXPECT_EQ(TsvcStoredOptions("tsvca", 0), 12);
    int options = -1;
    EXPECT_EQ(NVTalGetOptions2("", &options), 0);
    EXPECT_EQ(options, 12);
    EXPECT_EQ(CallsOf(43).back().a, 0);
    // GetOptions2 refuses a null name, unlike CardInReader and SetOptions2.
    EXPECT_EQ(NVTalGetOptions2(nullptr, &options), TAL_ERROR_PARM);
    EXPECT_EQ(NVTalSetOptions2("Old:O0", 1), TAL_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(NVTalGetOptions2("Old:O0", &options), TAL_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(NVTalSetOptions2("Nope", 1), TAL_ERROR_UNKOWN_READER);
}

TEST_F(OpenReaderTest, HandleOptionsGoToTheServiceHandle) {
    EXPECT_EQ(NVTalSetOptions(handle_, 0x31), 0);
    int options = 0;
    EXPECT_EQ(NVTalGetOptions(handle_, &options), 0);
    EXPECT_EQ(options, 0x31);
    // Handle options go to the open reader's service handle, the same for set and get, and never
    // 0.
    EXPECT_EQ(CallsOf(42).back().a, CallsOf(43).back().a);
    EXPECT_NE(CallsOf(42).back().a, 0);
    EXPECT_EQ(NVTalGetOptions(handle_, nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(CallsOf(43).size(), 1u);

    TalReader* old = nullptr;
    Register("Old", "tsvcbase", Service("Old", {"O0"}, 0x100));
    NVTalUnloadServices();
    // The handle is closed after the unload, so the 0x100 service loads with the next open, and
    // its options calls give TAL_ERROR_NOT_SUPPORTED.
    NVTalCloseReader(handle_);
    handle_ = nullptr;
    ASSERT_EQ(NVTalOpenReader(&old, "Old:O0"), 0);
    EXPECT_EQ(NVTalSetOptions(old, 1), TAL_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(NVTalGetOptions(old, &options), TAL_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(NVTalCloseReader(old), 0);
}

// ---------------------------------------------------------------------------------------------
// The whole road of a client

TEST_F(ReaderTest, ClientRegistersListsOpensWaitsConnectsExchangesAndCloses) {
    // Configure sets up the test service before the export registers it.
    Configure("tsvcc", Service("Serial", {"COM1", "COM2"}));
    ASSERT_EQ(NVTalRegisterService("Serial", "tsvcc"), 0);
    ASSERT_EQ(NVTalSetDefaultReader("Serial:COM2"), 0);
    int count = 0;
    ASSERT_EQ(NVTalGetReaderCount(&count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(ReaderName(0), "Serial:COM1");
    EXPECT_EQ(ReaderName(1), "Serial:COM2");
    char name[260];
    ASSERT_EQ(NVTalGetDefaultReader(name), 0);
    TalReader* reader = nullptr;
    // The default read back is used as the name to open.
    ASSERT_EQ(NVTalOpenReader(&reader, name), 0);
    ASSERT_EQ(NVTalWaitCard(reader, 5000), 0);
    AtrRecord atr{};
    ASSERT_EQ(NVTalConnect(reader, &atr), 0);
    unsigned char command[] = {0xC0, 0x08, 0x00, 0x00, 0x00};
    unsigned char response[300];
    int length = sizeof(response);
    ASSERT_EQ(NVTalTransaction(reader, command, sizeof(command), response, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(response[0], 0x90);
    ASSERT_EQ(NVTalDisconnect(reader), 0);
    ASSERT_EQ(NVTalCloseReader(reader), 0);
    // The start (1, 11, 10, 12), two name queries, open, wait, connect, transaction, disconnect
    // and close, with no other calls.
    EXPECT_EQ(Ordinals("tsvcc"), (std::vector<int>{1, 11, 10, 12, 13, 13, 20, 22, 30, 33, 32, 21}));
    EXPECT_STREQ(CallsOf(20)[0].text, "COM2");
    ASSERT_EQ(NVTalDeregisterService("serial"), 0);
    // Deregistering by the lower-case name empties the user hive's key.
    EXPECT_TRUE(Strings(true, kDllKey).empty());
}

}  // namespace
}  // namespace tal_test
