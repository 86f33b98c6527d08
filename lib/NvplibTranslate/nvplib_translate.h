// The exception classes that carry nvplib's error objects, and the translation that every
// call into nvplib goes through. Built once, linked into nvrwser and nvaci.
#pragma once

#include <cstdint>
#include <utility>

#include "nvplib.h"

// nvplib's general failure, or a failure whose error object could not be kept.
// Owns its error object and releases it through nvplib when it dies.
// Thrown by value, caught by reference; never copied, only moved into flight.
class NBaseException {
public:
    NBaseException() noexcept = default;
    explicit NBaseException(ErrorObject* error) noexcept : error_(error) {}
    NBaseException(NBaseException&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
    NBaseException(const NBaseException&) = delete;
    NBaseException& operator=(const NBaseException&) = delete;
    NBaseException& operator=(NBaseException&&) = delete;

    // The error object's text, or "Unknown Exception" without one; valid while this lives.
    virtual const char* GetText() const;
    virtual ~NBaseException();

    ErrorObject* GetErrorObject() const noexcept { return error_; }

private:
    ErrorObject* error_ = nullptr;
};

// A card or card-communication failure; callers tell card statuses apart by GetStatus.
class NCommsException : public NBaseException {
public:
    explicit NCommsException(ErrorObject* error) noexcept : NBaseException(error) {}
    NCommsException(NCommsException&& other) noexcept = default;

    // With an own status its status-word text, else the error object's text.
    const char* GetText() const override;
    ~NCommsException() override = default;

    // The own status, else the error object's status word, else 0x6F00.
    int32_t GetStatus() const;

protected:
    // For a subclass that knows the status word itself rather than from an error object.
    explicit NCommsException(int32_t status) noexcept : status_(status), ownStatus_(true) {}

private:
    int32_t status_ = 0;
    bool ownStatus_ = false;
};

namespace nvplib_translate {

// Turns nvplib's failure into the classes above. Must be called from inside a catch of
// nvplib's exception type; never returns. Exposed for callers that have to run cleanup
// of their own first.
[[noreturn]] void Rethrow(const NvplibException& raised);

}  // namespace nvplib_translate

// Runs one wrapper's nvplib calls. A failure carrying nvplib's raise code and an error object
// leaves as NBaseException (kind 0 and unknown kinds) or NCommsException (kind 1); a failure
// of that type without an error object, or with another code, leaves as it came.
template <class F>
decltype(auto) NvplibCall(F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (const NvplibException& raised) {
        nvplib_translate::Rethrow(raised);
    }
}
