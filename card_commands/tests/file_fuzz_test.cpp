// A bounded random search over the replies of the file commands and the sizes that callers
// give: every output buffer is allocated exactly as large as the call says, so a decoder
// that writes one byte too far is caught by the sanitizers.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "fake_card.h"
#include "file_frame.h"

namespace {

namespace f = nvaci::files;

TEST(FileFuzz, RandomRepliesAndCallerSizes) {
    std::mt19937 rng(7180235);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const std::set<int32_t> codes = {0, ACI_ERROR_PARM, ACI_ERROR_OVERFLOW, ACI_ERROR_TRANS_FAILED,
                                     ACI_ERROR_MISSING_PARM};
    for (int iteration = 0; iteration < 20000; ++iteration) {
        acitest::FakeCard card;
        // A reply of 0 to 300 data bytes, a success status or not.
        acitest::Bytes reply(pick(301));
        for (uint8_t& b : reply) b = static_cast<uint8_t>(pick(4) ? 0 : pick(256));
        const bool ok = pick(8) != 0;
        reply.push_back(ok ? (pick(2) ? 0x90 : 0x61) : 0x6A);
        reply.push_back(static_cast<uint8_t>(pick(256)));
        card.Reply(reply);

        const uint8_t size = static_cast<uint8_t>(pick(256));
        std::unique_ptr<char[]> text(new char[size ? size : 1]);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
        uint8_t length = size;
        uint16_t sw = 0, word = 0;
        uint8_t fe = 0;
        int32_t value = 0;
        float single = 0;
        AciLockInfo lock{};
        const nvaci::Channel ch = card.Channel();
        int32_t result = 0;
        switch (pick(14)) {
        case 0: result = f::CurDir(ch, &sw, &fe, text.get(), size); break;
        case 1: result = f::DirFile(ch, &sw, &fe, "*", 1, text.get(), size); break;
        case 2: result = f::FileReadString(ch, &sw, &fe, 1, text.get(), size); break;
        case 3: result = f::FileReadLine(ch, &sw, &fe, 1, text.get(), size); break;
        case 4: result = f::FileReadUser(ch, &sw, &fe, 1, bytes.get(), &length); break;
        case 5: result = f::FileGet(ch, &sw, &fe, 1, bytes.get(), size); break;
        case 6: result = f::FileGetPos(ch, &sw, &fe, 1, 1, bytes.get(), size); break;
        case 7: result = f::FileRead(ch, &sw, &fe, 1, bytes.get(), size); break;
        case 8: result = f::FileReadUser2(ch, &sw, &fe, 1, bytes.get(), size); break;
        case 9: result = f::GetLockInfo(ch, &sw, &fe, "F", &lock); break;
        case 10: result = f::FileReadSingle(ch, &sw, &fe, 1, &single); break;
        case 11: result = f::OpenFile(ch, &sw, &fe, "F", static_cast<uint8_t>(pick(256)), 0, &word); break;
        case 12: result = f::DirCount(ch, &sw, &fe, "*", &word); break;
        default: result = f::FileLength(ch, &sw, &fe, 1, &value); break;
        }
        ASSERT_TRUE(codes.count(result)) << std::hex << result;
        if (result == 0 || result == ACI_ERROR_OVERFLOW) {
            // A returned text ends inside the buffer.
            EXPECT_LE(length, size);
        }
    }
}

}  // namespace
