// Every command module of the card, in the order they register. A module adds its
// instructions in a Register... function of its own source file and is listed here.
#include "card.h"

namespace nvcard {

const Dispatcher& CardDispatcher() {
    static const Dispatcher dispatcher = [] {
        Dispatcher d;
        RegisterEchoCommand(d);
        RegisterBuiltinCommands(d);
        RegisterFileCommands(d);
        return d;
    }();
    return dispatcher;
}

}  // namespace nvcard
