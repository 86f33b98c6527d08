// The card's built-in commands (state, version, EEPROM, application identifier, session
// start and end).
#include "card.h"
#include "status_words.h"

namespace nvcard {

void RegisterBuiltinCommands(Dispatcher&) {}

}  // namespace nvcard
