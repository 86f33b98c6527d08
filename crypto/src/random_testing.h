// Test access to the random generator: fixed facts in place of the platform's, the
// stirring thread switched off or sped up, and read-only views of the internal state.
// Nothing of the library calls these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "random_platform.h"
#include "sha1.h"

namespace nvrandom::testing {

// Takes effect at the next NVCryptRandomInit. facts null: the platform's own queries.
void Configure(const RandomFacts* facts, bool startThread, uint32_t stirIntervalMs);
// The platform's queries, the thread on, a stir every 4 seconds.
void Restore();

// Copies of the state, taken under the generator lock.
Sha1Context Pool(int i);
uint32_t SelectorState();
// The event record as it stands (refreshed by the last output chunk).
size_t EventRecordSize();
void CopyEventRecord(uint8_t* out);
// The stir counter of the machine record.
uint32_t StirCount();

}  // namespace nvrandom::testing
