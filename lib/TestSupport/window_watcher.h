// Finds a window that a test's own thread has put up modally (a dialog, a property frame),
// on a helper thread: reads it, lets the test look at it, and presses one of its buttons,
// so that tests run without a person at the screen. Needs a display (xvfb-run).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nvtest {

inline std::string WindowTextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

inline std::string ClassNameOf(HWND window) {
    char name[128] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

// Every descendant window of `parent` (depth first).
inline std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> out;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

// Texts of the descendants of one window class ("Static", "Button", ...), in order.
inline std::vector<std::string> TextsOf(HWND parent, const char* className) {
    std::vector<std::string> texts;
    for (HWND w : Descendants(parent)) {
        if (lstrcmpiA(ClassNameOf(w).c_str(), className) == 0) texts.push_back(WindowTextOf(w));
    }
    return texts;
}

// A visible top-level window of this process whose class is `className` and whose caption
// contains `caption` (empty: any), or null.
inline HWND FindOwnWindow(const char* className, const std::string& caption) {
    struct Search {
        const char* className;
        const std::string* caption;
        HWND found;
    } search{className, &caption, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
            if (lstrcmpiA(ClassNameOf(window).c_str(), s->className) != 0) return TRUE;
            if (WindowTextOf(window).find(*s->caption) == std::string::npos) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Watches from construction to destruction for one dialog (class "#32770") whose caption
// contains `caption`; when it shows, waits `settleMs` for it to paint, runs `onFound` on the
// helper thread (read texts, take a screenshot), then presses the button `buttonId`
// (IDOK, IDCANCEL, ...). Found() says whether it came.
class DialogWatcher {
public:
    DialogWatcher(std::string caption, int buttonId, std::function<void(HWND)> onFound, int settleMs = 300)
        : caption_(std::move(caption)), button_(buttonId), onFound_(std::move(onFound)), settle_(settleMs),
          thread_([this] { Run(); }) {}
    ~DialogWatcher() {
        stop_ = true;
        thread_.join();
    }
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;

    bool Found() const { return found_; }

private:
    void Run() {
        while (!stop_) {
            HWND dialog = FindOwnWindow("#32770", caption_);
            if (dialog != nullptr) {
                Sleep(static_cast<DWORD>(settle_));
                if (onFound_) onFound_(dialog);
                found_ = true;
                HWND button = GetDlgItem(dialog, button_);
                if (button != nullptr) {
                    PostMessageA(button, BM_CLICK, 0, 0);
                } else {
                    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), 0);
                }
                return;
            }
            Sleep(20);
        }
    }

    std::string caption_;
    int button_;
    std::function<void(HWND)> onFound_;
    int settle_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> found_{false};
    std::thread thread_;
};

}  // namespace nvtest

#endif  // _WIN32
