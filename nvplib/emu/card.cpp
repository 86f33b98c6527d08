#include "card.h"

#include <new>

#include "status_words.h"

namespace nvcard {

namespace {

std::vector<uint8_t> StatusOnly(uint16_t sw) {
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)};
}

// The seam for the card side of an encrypted session: commands are unwrapped before
// dispatch and replies wrapped after it. The session transform is not keyed yet, so both
// pass the bytes through unchanged.
bool UnwrapCommand(const Volatile&, std::vector<uint8_t>&) { return true; }
void WrapReply(const Volatile&, std::vector<uint8_t>&) {}

}  // namespace

const std::vector<uint8_t>& Card::Reset() {
    session_ = Volatile{};
    return image_.atr;
}

std::vector<uint8_t> Card::Process(const uint8_t* bytes, size_t length, bool* changed) {
    *changed = false;
    try {
        if (length > kMaxCommandLength) return StatusOnly(sw::CommandTooLong);
        std::vector<uint8_t> wire(bytes, bytes + length);
        if (!UnwrapCommand(session_, wire)) return StatusOnly(sw::BadCommandCRC);
        Command cmd;
        switch (ParseCommand(wire.data(), wire.size(), &cmd)) {
        case ParseStatus::Ok: break;
        case ParseStatus::TooLong: return StatusOnly(sw::CommandTooLong);
        case ParseStatus::TooShort:
        case ParseStatus::LengthMismatch: return StatusOnly(sw::LcLeError);
        }
        if (cmd.cla != kCardClass) return StatusOnly(sw::CLANotFound);
        InstructionHandler handler = CardDispatcher().Find(cmd.ins);
        if (handler == nullptr) return StatusOnly(sw::INSNotFound);

        // The handler works on a copy, so a failed command leaves the image as it was.
        CardImage work = image_;
        Volatile workSession = session_;
        CommandContext ctx{cmd, work, workSession, {}, sw::CommandOK, false};
        handler(ctx);
        if (ctx.reply.size() > kMaxReplyData) return StatusOnly(sw::NoPreciseDiagnosis);
        session_ = std::move(workSession);
        if (ctx.changed) {
            image_ = std::move(work);
            *changed = true;
        }
        std::vector<uint8_t> reply = std::move(ctx.reply);
        reply.push_back(static_cast<uint8_t>(ctx.status >> 8));
        reply.push_back(static_cast<uint8_t>(ctx.status & 0xFF));
        WrapReply(session_, reply);
        return reply;
    } catch (const std::bad_alloc&) {
        *changed = false;
        return StatusOnly(sw::NoPreciseDiagnosis);
    }
}

}  // namespace nvcard
