// nvplib.dll's export table: the five library exports by name, then the test hooks.
#include <gtest/gtest.h>

#include "export_check.h"

// Checks that nvplib.dll exports the library's five entry points at fixed ordinals, followed by
// the test hooks for counters, faults and scripted replies.
TEST(NvplibExports, TableHoldsTheLibraryExportsAndTheTestHooks) {
    // Each pair is an ordinal and the name expected at it; ordinals 6 to 19 and 25 to 29 are not
    // listed.
    nvtest::ExpectExportTable("nvplib.dll", {
        {1, "GetManager"}, {2, "FreeException"}, {3, "GetSW1SW2Text"},
        {4, "CreateAmbrelCrypt"}, {5, "FreeAmbrelCrypt"},
        {20, "NvplibTestGetCounters"}, {21, "NvplibTestResetCounters"},
        {22, "NvplibTestCallCount"}, {23, "NvplibTestSetFault"}, {24, "NvplibTestClearFaults"},
        {30, "NvplibScriptReset"}, {31, "NvplibScriptPushReply"},
        {32, "NvplibScriptPushReplyLength"}, {33, "NvplibScriptPushRaise"},
        {34, "NvplibScriptPending"}, {35, "NvplibScriptLogCount"}, {36, "NvplibScriptLogGet"},
    });
}
