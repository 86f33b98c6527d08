// The translation of nvplib's failures into NBaseException and NCommsException, watched
// through the stand-in's counters of error objects and FreeException calls.
#include <gtest/gtest.h>

#include <cstring>

#include "nvplib.h"
#include "nvplib_testing.h"
#include "nvplib_translate.h"

namespace {

// Returns a snapshot by value, so each call shows the counters at that moment.
NvplibCounters Counters() {
    NvplibCounters c{};
    NvplibTestGetCounters(&c);
    return c;
}

class Translate : public ::testing::Test {
protected:
    // Faults and counters are cleared first, so liveBefore_ is the baseline that TearDown checks
    // for leaked error objects.
    void SetUp() override {
        NvplibTestClearFaults();
        NvplibTestResetCounters();
        liveBefore_ = Counters().liveErrorObjects;
    }
    void TearDown() override {
        NvplibTestClearFaults();
        NvplibCounters c = Counters();
        EXPECT_EQ(c.liveErrorObjects, liveBefore_) << "an error object leaked";
        // A nonzero count means FreeException was called on an object that was already freed or
        // never existed.
        EXPECT_EQ(c.badFreeCalls, 0) << "an error object was freed twice or never existed";
    }

    // One nvplib call that fails as set up, run through the translation.
    static void FailingCall(int32_t kind, int32_t status) {
        // Makes IsPortOpen fail with the given kind and status; the pass-through test also feeds
        // NvplibFaultNullObject and NvplibFaultOtherCode in through kind.
        NvplibTestSetFault("IsPortOpen", 1, kind, status, 0, 1);
        // The lambda returns void, so NvplibCall's decltype(auto) returns void as well.
        NvplibCall([] { NvplibManagerIsPortOpen(GetManager(), 1); });
    }

    int32_t liveBefore_ = 0;
};

TEST_F(Translate, KindOneBecomesCommsExceptionWithTheObjectsStatusAndText) {
    bool caught = false;
    try {
        FailingCall(1, 0x6792);
    } catch (const NCommsException& e) {
        caught = true;
        EXPECT_EQ(e.GetStatus(), 0x6792);
        ASSERT_NE(e.GetErrorObject(), nullptr);
        EXPECT_STREQ(e.GetText(), NvplibErrorText(e.GetErrorObject()));
        EXPECT_STRNE(e.GetText(), "Unknown Exception");
        // While the exception is caught it still owns the object, which stays live and unfreed
        // until the catch block ends.
        EXPECT_EQ(Counters().liveErrorObjects, liveBefore_ + 1) << "the exception owns the object";
        EXPECT_EQ(Counters().freeExceptionCalls, 0);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(Counters().freeExceptionCalls, 1) << "released once, when the exception died";
}

TEST_F(Translate, KindZeroBecomesBaseExceptionThatACommsCatchDoesNotTake) {
    bool comms = false, base = false;
    try {
        try {
            // NBaseException does not derive from NCommsException, so the inner handler is skipped
            // and the outer one receives it.
            FailingCall(0, 0x6F00);
        } catch (const NCommsException&) {
            comms = true;
        }
    } catch (const NBaseException& e) {
        base = true;
        ASSERT_NE(e.GetErrorObject(), nullptr);
        EXPECT_STREQ(e.GetText(), NvplibErrorText(e.GetErrorObject()));
    }
    EXPECT_FALSE(comms);
    EXPECT_TRUE(base);
    EXPECT_EQ(Counters().freeExceptionCalls, 1);
}

TEST_F(Translate, OtherKindsBecomeObjectlessBaseExceptionAndTheObjectIsReleased) {
    // 0x7FFFFFFF is the largest int32_t, included to cover an extreme unknown kind.
    for (int32_t kind : {2, 7, 0x7FFFFFFF}) {
        // Counters are reset on each pass, so every kind must produce exactly one free of its own.
        NvplibTestResetCounters();
        bool caught = false;
        try {
            FailingCall(kind, 0x6A82);
        } catch (const NCommsException&) {
            ADD_FAILURE() << "kind " << kind << " must not be a card error";
        } catch (const NBaseException& e) {
            caught = true;
            EXPECT_EQ(e.GetErrorObject(), nullptr);
            EXPECT_STREQ(e.GetText(), "Unknown Exception");
            // Released before the exception was thrown, not left to leak.
            EXPECT_EQ(Counters().liveErrorObjects, liveBefore_) << "kind " << kind;
            EXPECT_EQ(Counters().freeExceptionCalls, 1) << "kind " << kind;
        }
        EXPECT_TRUE(caught) << "kind " << kind;
        EXPECT_EQ(Counters().freeExceptionCalls, 1) << "kind " << kind;
    }
}

TEST_F(Translate, FailuresWithoutAnErrorObjectOrWithAnotherCodePassUntouched) {
    struct PassCase {
        int32_t fault;
        uint32_t code;
    };
    // One case has the raise code without an object, the other has a different code; both must
    // come out as the raised NvplibException, with its original code and a null error.
    for (PassCase c : {PassCase{NvplibFaultNullObject, ErrorRaiseCode}, PassCase{NvplibFaultOtherCode, 0xE06D7363u}}) {
        bool raw = false;
        try {
            FailingCall(c.fault, 0);
        } catch (const NBaseException&) {
            ADD_FAILURE() << "fault " << c.fault << " was translated";
        } catch (const NvplibException& e) {
            raw = true;
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.error, nullptr);
        }
        EXPECT_TRUE(raw) << "fault " << c.fault;
    }
    EXPECT_EQ(Counters().freeExceptionCalls, 0);
}

TEST_F(Translate, ResultsOfCallsThatSucceedComeBackUnchanged) {
    // A successful body's value comes back through NvplibCall, and no error object is created.
    EXPECT_EQ(NvplibCall([] { return 42; }), 42);
    EXPECT_EQ(Counters().errorObjectsCreated, 0);
}

TEST_F(Translate, ObjectlessExceptionsReleaseNothingAndHaveDefaults) {
    {
        NBaseException base;
        EXPECT_STREQ(base.GetText(), "Unknown Exception");
        NCommsException comms(nullptr);
        // Without an own status or an object, GetStatus falls back to 0x6F00, and destroying these
        // exceptions calls FreeException zero times.
        EXPECT_EQ(comms.GetStatus(), 0x6F00);
        EXPECT_STREQ(comms.GetText(), "Unknown Exception");
    }
    EXPECT_EQ(Counters().freeExceptionCalls, 0);
}

// A subclass that knows its status word itself, as the card command interface's may.
class OwnStatusException : public NCommsException {
public:
    // Reaches NCommsException's protected constructor, which sets ownStatus_.
    explicit OwnStatusException(int32_t status) : NCommsException(status) {}
};

TEST_F(Translate, OwnStatusGivesThatStatusAndItsStatusWordText) {
    OwnStatusException e(0x16A82);
    // The whole status is returned, high bits included, while the text uses only the low 16 bits.
    EXPECT_EQ(e.GetStatus(), 0x16A82);
    EXPECT_STREQ(e.GetText(), GetSW1SW2Text(0x6A82)) << "text of the low 16 bits";
    EXPECT_EQ(e.GetErrorObject(), nullptr);
}

}  // namespace
