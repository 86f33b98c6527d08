#include "card.h"

#include <algorithm>
#include <memory>
#include <new>

#include "session_transform.h"
#include "status_words.h"

namespace nvcard {

namespace {

std::vector<uint8_t> StatusOnly(uint16_t sw) {
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)};
}

// The card's side of an encrypted session lives with the session's other volatile state,
// under this module name; it goes when the session ends.
constexpr const char* kSessionModule = "session-transform";

std::shared_ptr<SessionTransform> RunningTransform(const Volatile& s) {
    if (!s.encrypting) return nullptr;
    auto it = s.modules.find(kSessionModule);
    if (it == s.modules.end()) return nullptr;
    auto* p = std::any_cast<std::shared_ptr<SessionTransform>>(&it->second);
    return p != nullptr ? *p : nullptr;
}

// The transform of a session the start command has just opened; null when the image lacks
// what the start command checked (it cannot, but the card must not run a session without).
std::shared_ptr<SessionTransform> StartTransform(const CardImage& img, const Volatile& s) {
    auto key = img.keys.find(s.keyNumber);
    if (key == img.keys.end() || key->second.key.size() < SessionKeyLength(s.algorithm) ||
        !SessionAlgorithmKnown(s.algorithm) || (SessionAlgorithmNeedsPoly(s.algorithm) && !img.hasPoly))
        return nullptr;
    SessionStart start;
    start.algorithm = s.algorithm;
    start.keyNumber = s.keyNumber;
    start.key = key->second.key;
    start.polyA = img.polyA;
    start.polyS = img.polyS;
    start.hostRandom = s.hostRandom;
    start.cardRandom = s.cardRandom;
    auto transform = std::make_shared<SessionTransform>(start);
    std::fill(start.key.begin(), start.key.end(), uint8_t{0});
    return transform;
}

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
        // Inside a session every command but a start arrives wrapped, and every reply with
        // data leaves wrapped.
        std::shared_ptr<SessionTransform> transform =
            IsSessionStart(bytes, length) ? nullptr : RunningTransform(session_);
        if (transform != nullptr) {
            if (uint16_t refused = transform->UnwrapCommand(wire)) return StatusOnly(refused);
        }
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
        // The card runs only the sessions it has a transform for, whatever its image lists.
        if (cmd.ins == kInsStartSession && !session_.encrypting && !SessionAlgorithmKnown(cmd.p1))
            return StatusOnly(sw::UnknownAlgorithm);

        // The handler works on a copy, so a failed command leaves the image as it was.
        CardImage work = image_;
        Volatile workSession = session_;
        CommandContext ctx{cmd, work, workSession, {}, sw::CommandOK, false};
        handler(ctx);
        if (ctx.reply.size() > kMaxReplyData) return StatusOnly(sw::NoPreciseDiagnosis);
        if (workSession.encrypting && !session_.encrypting) {
            std::shared_ptr<SessionTransform> started = StartTransform(work, workSession);
            if (started == nullptr) return StatusOnly(sw::NoPreciseDiagnosis);
            workSession.modules[kSessionModule] = std::move(started);
        }
        if (!workSession.encrypting) workSession.modules.erase(kSessionModule);
        session_ = std::move(workSession);
        if (ctx.changed) {
            image_ = std::move(work);
            *changed = true;
        }
        std::vector<uint8_t> reply = std::move(ctx.reply);
        reply.push_back(static_cast<uint8_t>(ctx.status >> 8));
        reply.push_back(static_cast<uint8_t>(ctx.status & 0xFF));
        if (transform != nullptr && RunningTransform(session_) == transform) transform->WrapReply(reply);
        return reply;
    } catch (const std::bad_alloc&) {
        *changed = false;
        return StatusOnly(sw::NoPreciseDiagnosis);
    }
}

}  // namespace nvcard
