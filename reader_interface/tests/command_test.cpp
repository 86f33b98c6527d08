// The command builder and reply splitter behind NVTalTransaction2.
#include <gtest/gtest.h>

#include <vector>

#include "talcommand.h"

namespace {

// The output is sized by TalCommandLength and pre-filled with 0xEE, so a byte the builder misses,
// or a wrong length, shows up in the comparison.
std::vector<uint8_t> Build(uint8_t lc, const uint8_t* data, int16_t le) {
    std::vector<uint8_t> out(static_cast<size_t>(TalCommandLength(lc, le)), 0xEE);
    TalBuildCommand(0xC0, 0x08, 0x12, 0x34, lc, data, le, out.data());
    return out;
}

// The cases show the encoding rules. An le of -1 adds no Le byte. An le of 0 or 256 encodes as 00,
// and 0x1F0 keeps only its low byte, F0. An Lc byte and the data appear only when lc is above 0.
TEST(CommandBuilder, LengthsAndBytes) {
    EXPECT_EQ(Build(0, nullptr, -1), (std::vector<uint8_t>{0xC0, 0x08, 0x12, 0x34}));
    EXPECT_EQ(Build(0, nullptr, 0), (std::vector<uint8_t>{0xC0, 0x08, 0x12, 0x34, 0x00}));
    EXPECT_EQ(Build(0, nullptr, 256), (std::vector<uint8_t>{0xC0, 0x08, 0x12, 0x34, 0x00}));
    EXPECT_EQ(Build(0, nullptr, 0x1F0), (std::vector<uint8_t>{0xC0, 0x08, 0x12, 0x34, 0xF0}));
    const uint8_t two[] = {0xAA, 0xBB};
    EXPECT_EQ(Build(2, two, -1), (std::vector<uint8_t>{0xC0, 0x08, 0x12, 0x34, 0x02, 0xAA, 0xBB}));
    EXPECT_EQ(Build(2, two, 16),
              (std::vector<uint8_t>{0xC0, 0x08, 0x12, 0x34, 0x02, 0xAA, 0xBB, 0x10}));

    // The longest command is 4 header bytes, the Lc byte, 255 data bytes and one Le byte, 261 in
    // all, and it must equal TalMaxCommandLength.
    std::vector<uint8_t> data(255);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> longest = Build(255, data.data(), 0);
    ASSERT_EQ(longest.size(), static_cast<size_t>(TalMaxCommandLength));
    EXPECT_EQ(longest[4], 255);
    EXPECT_EQ(std::vector<uint8_t>(longest.begin() + 5, longest.end() - 1), data);
    EXPECT_EQ(longest.back(), 0);
}

struct SplitCase {
    std::vector<uint8_t> reply;
    int reported;  // length the service reports
    int capacity;
    std::vector<uint8_t> data;
    uint16_t sw;
};

// The last two reported bytes form the status word. A single byte gives only the high byte (0x6A
// becomes 0x6A00). A report of zero or less gives TalT1Error and no data. With reported 1000 and
// capacity 3, only 3+2=5 bytes count: data 1,2,3 and SW 9000.
TEST(CommandBuilder, SplitsStatusWordFromReply) {
    const SplitCase cases[] = {
        {{0x90, 0x00}, 2, 16, {}, 0x9000},
        {{1, 2, 3, 4, 0x90, 0x00}, 6, 4, {1, 2, 3, 4}, 0x9000},
        {{1, 2, 0x61, 0x10}, 4, 8, {1, 2}, 0x6110},
        {{0x6A}, 1, 16, {}, 0x6A00},
        {{}, 0, 16, {}, TalT1Error},
        {{}, -5, 16, {}, TalT1Error},                        // negative report: nothing
        {{1, 2, 3, 0x90, 0x00, 9, 9}, 1000, 3, {1, 2, 3}, 0x9000},  // clamped to capacity + 2
        {{0x90, 0x00}, 2, 0, {}, 0x9000},
    };
    for (const SplitCase& c : cases) {
        std::vector<uint8_t> reply = c.reply;
        // The padding keeps every read up to capacity + 2 inside the vector, even when the
        // reported length is longer.
        reply.resize(static_cast<size_t>(c.capacity + 2 + 512), 0x55);
        // One byte past capacity is a sentinel, checked at the end, that must stay 0xEE.
        std::vector<uint8_t> response(static_cast<size_t>(c.capacity) + 1, 0xEE);
        // These start values are never expected results, so an output the splitter leaves unset
        // fails the checks.
        int length = -1;
        uint16_t sw = 0;
        TalSplitReply(reply.data(), c.reported, c.capacity, response.data(), &length, &sw);
        SCOPED_TRACE(testing::Message() << "reported " << c.reported << ", capacity " << c.capacity);
        EXPECT_EQ(sw, c.sw);
        ASSERT_EQ(length, static_cast<int>(c.data.size()));
        EXPECT_EQ(std::vector<uint8_t>(response.begin(), response.begin() + length), c.data);
        EXPECT_EQ(response[static_cast<size_t>(c.capacity)], 0xEE) << "wrote past the buffer";
    }
}

}  // namespace
