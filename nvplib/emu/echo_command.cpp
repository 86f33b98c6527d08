// Instruction 0x14: echo. The card returns the command's data with P1 added to every byte
// (modulo 256), as many bytes as came in; P2 must be 0.
#include "card.h"
#include "status_words.h"

namespace nvcard {

namespace {

void Echo(CommandContext& ctx) {
    const Command& c = ctx.cmd;
    if (c.p2 != 0) return ctx.Answer(sw::P1P2Error);
    // Le, when given, must leave room for the echo (0 lets the card send what it has).
    if (c.hasLe && c.le != 0 && c.le < c.lc) return ctx.Answer(sw::LcLeError);
    for (size_t i = 0; i < c.lc; ++i) ctx.reply.push_back(static_cast<uint8_t>(c.data[i] + c.p1));
}

}  // namespace

void RegisterEchoCommand(Dispatcher& d) { d.Register(0x14, Echo); }

}  // namespace nvcard
