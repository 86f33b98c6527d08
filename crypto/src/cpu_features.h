// The processor-instruction paths the library chooses at run time (carry-less multiply,
// AES instructions, SSSE3 byte shuffles, SHA instructions), and the switch that turns them off.
#pragma once

namespace nvcrypt {

enum class InstructionPaths {
    Best,         // whatever the processor has
    ShuffleOnly,  // no carry-less multiply, AES or SHA instructions; the SSSE3 shuffles stay
    Portable,     // plain C everywhere
};

// Test hook. Not to be called while other threads compute.
void SetInstructionPaths(InstructionPaths paths);
// True unless Best: the carry-less multiply, AES and SHA instructions are off.
bool PortableOnly();
// False only for Portable.
bool ShuffleAllowed();

}  // namespace nvcrypt
