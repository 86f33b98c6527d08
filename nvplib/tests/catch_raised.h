// Catching nvplib's raised failures in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nvplib.h"

namespace nvplibtest {

// What a raised failure carried. The error object is read and then freed.
struct Raised {
    bool raised = false;
    uint32_t code = 0;
    bool hasObject = false;
    int32_t kind = -1;
    int32_t status = 0;
    std::string text;
};
inline Raised Catch(const std::function<void()>& body) {
    Raised r;
    try {
        body();
    } catch (const NvplibException& e) {
        r.raised = true;
        r.code = e.code;
        if (e.error != nullptr) {
            r.hasObject = true;
            r.kind = NvplibErrorKind(e.error);
            r.status = NvplibErrorStatus(e.error);
            r.text = NvplibErrorText(e.error);
            FreeException(e.error);
        }
    }
    return r;
}


}  // namespace nvplibtest
