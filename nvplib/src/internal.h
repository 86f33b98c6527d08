// Internals of the nvplib stand-in shared by its source files.
#pragma once

#include <cstdint>
#include <string>

#include "nvplib.h"

namespace nvplib {

// Raise helpers: build an error object and throw NvplibException.
[[noreturn]] void RaiseGeneral(const std::string& text);
[[noreturn]] void RaiseComms(uint16_t status, const std::string& detail = std::string());
// kind may be any error-object kind or one of the fault kinds of nvplib_testing.h
// (NvplibFaultNoResult excepted, which the caller handles).
[[noreturn]] void RaiseFault(int32_t kind, uint16_t status, const char* operation);

// Counts the call and applies an injected fault: raises, or returns true when the call
// is to yield no result (NvplibFaultNoResult) or, with `reportLength`, to report a length
// of the fault's choosing (NvplibFaultLength; *reportLength is set).
bool EnterOperation(const char* operation, int32_t port, int32_t* reportLength = nullptr);

// Counters kept for the test hooks.
void CountLockDepth(int32_t delta);
void CountReaderLife(int32_t delta);
void CountDestroyCallback();
void CountCryptLife(int32_t delta);

// Text for a status word (never freed).
const char* StatusText(uint16_t status);

}  // namespace nvplib
