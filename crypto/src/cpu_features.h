// The processor-instruction paths the library chooses at run time (carry-less multiply,
// AES instructions, byte shuffles, SHA instructions), and the switch that turns them all off.
#pragma once

namespace nvcrypt {

// Test hook: true sends every choice to the portable code, false back to the processor's
// best. Not to be called while other threads compute.
void SetPortableOnly(bool portable);
bool PortableOnly();

}  // namespace nvcrypt
