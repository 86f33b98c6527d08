// A bounded random search over descriptor lists, Lc/Le arguments and replies: the engine
// must never touch memory outside the descriptors' buffers or the handle's buffers (the
// sanitizers watch), and its results stay within the documented codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fake_card.h"

namespace {

// Seeded with a fixed value, so every run replays the same 20000 cases. Each case builds zero to
// four descriptors (pick(5) gives 0 to 4), a random reply and random Lc/Le, then makes one
// Transaction2 call on a fresh FakeCard.
TEST(EngineFuzz, RandomDescriptorsAndReplies) {
    std::mt19937 rng(20261217);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int iteration = 0; iteration < 20000; ++iteration) {
        acitest::FakeCard card;
        const uint32_t count = pick(5);
        std::vector<AciParam> params(count);
        std::vector<std::unique_ptr<uint8_t[]>> buffers;
        for (AciParam& p : params) {
            p = AciParam{};
            // pick(14) - 1 spans -1 to 12, so negative type codes are tried as well.
            p.type = static_cast<int32_t>(pick(14)) - 1;
            uint8_t size = static_cast<uint8_t>(pick(256));
            // Exactly as large as the descriptor says (a trailing block may take 255).
            size_t room = p.type == ACI_BLOCK ? 255 : (size ? size : 1);
            buffers.emplace_back(new uint8_t[room]);
            // About two bytes in three are lowercase letters and the rest are zeros, so strings
            // end at random points.
            for (size_t i = 0; i < room; ++i) buffers.back()[i] = static_cast<uint8_t>(pick(3) ? 'a' + pick(26) : 0);
            // A string always ends inside its own buffer, so any read that stops at the terminator
            // stays in bounds.
            if (p.type == ACI_STRING) buffers.back()[room - 1] = 0;
            // One descriptor in twenty gets a null data pointer.
            uint8_t* data = pick(20) ? buffers.back().get() : nullptr;
            if (p.type == ACI_BUFFER || p.type == ACI_COUNTED_STRING) {
                p.u.counted.max = size;
                // The count runs from 0 to max and never above it.
                p.u.counted.count = static_cast<uint8_t>(pick(size + 1u));
                p.u.counted.data = data;
            } else if (p.type >= ACI_STRING && p.type != ACI_NONE && p.type != ACI_SINGLE) {
                p.u.sized.size = size;
                p.u.sized.data = data;
            } else {
                p.u.value = static_cast<int32_t>(rng());
            }
        }
        // The reply is 0 to 351 bytes long, and the resize below caps it at kBufferSize.
        acitest::Bytes reply(pick(352));
        for (uint8_t& b : reply) b = static_cast<uint8_t>(rng());
        // Half of the replies that have room end in 90 00, so the success path is reached too.
        if (reply.size() >= 2 && pick(2)) {
            reply[reply.size() - 2] = 0x90;
            reply[reply.size() - 1] = 0x00;
        }
        if (reply.size() > nvaci::kBufferSize) reply.resize(nvaci::kBufferSize);
        card.Reply(reply);
        const uint16_t specials[] = {0, 1, 2, 255, 256, 300, ACI_LE_DISABLE, ACI_LC_AUTO};
        // Half of the time Lc and Le come from boundary values and the two sentinels; otherwise
        // they are any 16-bit value.
        uint16_t lc = pick(2) ? specials[pick(8)] : static_cast<uint16_t>(rng());
        uint16_t le = pick(2) ? specials[pick(8)] : static_cast<uint16_t>(rng());
        uint16_t sw = 0;
        int32_t result = nvaci::Transaction2(card.Channel(), 0xC0, 0x18, 0, 0, lc, le,
                                             params.empty() ? nullptr : params.data(), count, &sw);
        ASSERT_TRUE(result == 0 || result == ACI_ERROR_PARM || result == ACI_ERROR_MISSING_PARM ||
                    result == ACI_ERROR_TRANS_FAILED)
            << "iteration " << iteration << " result " << std::hex << result;
        if (!card.sent.empty()) {
            // 261 is the longest short command: 4 header bytes, Lc, 255 data bytes and Le.
            ASSERT_LE(card.sent[0].size(), 261u);
        }
    }
}

}  // namespace
