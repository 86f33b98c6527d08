/*
 * Holds the chosen instruction paths in one global that both queries read; the setter also tells
 * gf167 to use only portable code unless Best is chosen.
 */
#include "cpu_features.h"

#include "gf167.h"

namespace nvcrypt {

namespace {
InstructionPaths g_paths = InstructionPaths::Best;
}

void SetInstructionPaths(InstructionPaths paths) {
    g_paths = paths;
    gf167::UsePortableOnly(paths != InstructionPaths::Best);
}

bool PortableOnly() { return g_paths != InstructionPaths::Best; }
bool ShuffleAllowed() { return g_paths != InstructionPaths::Portable; }

}  // namespace nvcrypt
