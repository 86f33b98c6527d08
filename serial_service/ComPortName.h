// Reading a service-local reader name of the serial service ("COM1" to "COM4").
// Platform-free: builds in the Windows and in the native build.
#pragma once

namespace nvrwser {

// Reads name the way the scanf-family format "COM%d" reads it: the upper-case letters COM,
// then optional blanks (the C locale's white space), an optional sign and at least one
// decimal digit; whatever follows the digits is ignored. A number too large for an int
// (which scanf would leave undefined) is read as out of range rather than wrapped.
// Returns true and sets *port only when the number lies in 1 to 4.
bool ParseComPortName(const char* name, int* port);

}  // namespace nvrwser
