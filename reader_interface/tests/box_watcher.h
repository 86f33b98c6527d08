// Watches for the reader interface's warning box "Card Reader Services" on a helper thread,
// records its text and presses its OK button, so that tests run without a person at the
// screen. Needs a display (the tests run under xvfb-run).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup_files.h"

namespace tal_test {

class BoxWatcher {
public:
    BoxWatcher() : thread_([this] { Run(); }) {}
    ~BoxWatcher() {
        stop_ = true;
        thread_.join();
    }
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    // Texts of the boxes dismissed so far, in order.
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    static BOOL CALLBACK FindText(HWND child, LPARAM param) {
        char cls[64] = {};
        GetClassNameA(child, cls, sizeof(cls));
        char text[1024] = {};
        GetWindowTextA(child, text, sizeof(text));
        if (lstrcmpiA(cls, "Static") == 0 && text[0] != 0) {
            *reinterpret_cast<std::string*>(param) = text;
        }
        return TRUE;
    }

    void Run() {
        while (!stop_) {
            HWND box = FindWindowA("#32770", "Card Reader Services");
            if (box != nullptr && IsWindowVisible(box)) {
                std::string text;
                EnumChildWindows(box, FindText, reinterpret_cast<LPARAM>(&text));
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    texts_.push_back(text);
                }
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                // Wait for this box to go before looking for the next one.
                nvtest::WaitUntil([box] { return !IsWindow(box); });
            }
            Sleep(10);
        }
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread thread_;
};

}  // namespace tal_test
