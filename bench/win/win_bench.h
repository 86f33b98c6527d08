// The Windows benchmark program (run under Wine by `make bench`): each case times one
// operation through a control's IDispatch::Invoke and the same work through the library's
// export called directly, alternately in one loop, and main prints the speed ratio of the
// two paths. A source file adds its cases with a static nvwinbench::Register.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nvwinbench {

struct Case {
    std::string name;                 // e.g. "nvDES.Encrypt 8 KiB CBC"
    double bytes;                     // bytes per operation (for MB/s), 0 for a plain time
    double goal;                      // the least ratio wanted: automation speed / direct speed
    // Prepares the case; false (with a reason printed) skips it.
    std::function<bool()> setUp;
    std::function<void()> direct;     // one operation through the export
    std::function<void()> automation; // the same operation through IDispatch::Invoke
    std::function<void()> tearDown;
};

std::vector<Case>& Cases();

struct Register {
    explicit Register(Case c) { Cases().push_back(std::move(c)); }
};

}  // namespace nvwinbench
