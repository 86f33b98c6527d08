// Checked file steps for setting up a test case, and waiting for an event with a generous
// limit. A set-up step that fails throws SetupFailure with the reason: GoogleTest reports
// the exception's text as the test's failure at once, instead of a later assertion that
// would blame the code under test. (On a thread of the test's own, catch it and hand it
// to the test's thread.)
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace nvtest {

class SetupFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates or empties the file and writes the bytes.
void WriteFileOrThrow(const std::string& path, const std::string& bytes);

// Replaces the file's content in one step, as a user's script would: the bytes go to a
// temporary file beside it, which is renamed over it. Windows (and Wine) refuse the rename
// while any program has the file open, whatever its sharing; a program that reads the file
// (the stand-in polling its configuration) holds it only for the read, so the rename is
// retried for as long as kSetupRetryLimit.
void ReplaceFileOrThrow(const std::string& path, const std::string& bytes);

void CopyFileOrThrow(const std::string& from, const std::string& to);

// Removes the file; a file that is not there is fine.
void RemoveFileOrThrow(const std::string& path);

constexpr std::chrono::milliseconds kSetupRetryLimit{30000};

// Generous: a step that normally takes milliseconds, on a machine that is busy with other
// builds and tests.
constexpr std::chrono::milliseconds kEventLimit{60000};

// Polls the condition until it holds (true) or the limit has passed (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kEventLimit);

}  // namespace nvtest
