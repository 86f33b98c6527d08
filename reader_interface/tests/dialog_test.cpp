// The reader search and select dialogs, used as a person would use them: real windows (the
// tests run under xvfb-run), driven by a helper thread that finds the select dialog, reads its
// list, types or picks a name and presses a button, and by a message hook on the dialogs' own
// thread where the exact moment matters (closing the search dialog after a given reader).
// Also the dialog resources themselves, in both languages, and screenshots of both dialogs
// in English and German saved under <build>/test-artefacts/nvtal_dialogs for a person to look
// at.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pe_image.h"
#include "setup_files.h"
#include "window_capture.h"
#include "tal_fixture.h"
#include "taldialogs.h"

namespace tal_test {
namespace {

using DialogTest = TalTest;

// ---------------------------------------------------------------------------------------------
// Finding and reading the dialogs

struct FindData {
    bool select;
    HWND found;
};

// The visible dialog of the given thread: the select dialog (it has the name box) or the
// search dialog. Found by structure, not by caption, so that either language will do.
HWND FindDialog(DWORD thread, bool select) {
    FindData data{select, nullptr};
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM param) -> BOOL {
            auto* d = reinterpret_cast<FindData*>(param);
            char cls[16] = {};
            GetClassNameA(window, cls, sizeof(cls));
            if (std::strcmp(cls, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
            bool hasBox = GetDlgItem(window, TAL_IDC_READER_NAMES) != nullptr;
            if (hasBox == d->select) {
                d->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&data));
    return data.found;
}

std::vector<std::string> ComboItems(HWND dialog) {
    std::vector<std::string> items;
    LRESULT count = SendDlgItemMessageA(dialog, TAL_IDC_READER_NAMES, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char text[600] = {};
        SendDlgItemMessageA(dialog, TAL_IDC_READER_NAMES, CB_GETLBTEXT, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}

std::string WindowText(HWND window) {
    char text[600] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// Types text into the name box key by key, as the keyboard would.
void TypeText(HWND dialog, const std::string& text) {
    HWND box = GetDlgItem(dialog, TAL_IDC_READER_NAMES);
    HWND edit = FindWindowExA(box, nullptr, "Edit", nullptr);
    for (char c : text) SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
}

void Press(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The close box of a window.
void CloseBox(HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

// Where the dialog must sit: the middle of the desktop.
POINT CentredOrigin(HWND dialog) {
    RECT desktop, own;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(dialog, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    return POINT{(desktop.right - desktop.left) / 2 - width / 2, (desktop.bottom - desktop.top) / 2 - height / 2};
}

POINT Origin(HWND dialog) {
    RECT own;
    GetWindowRect(dialog, &own);
    return POINT{own.left, own.top};
}

// ---------------------------------------------------------------------------------------------
// Screenshots

// Saves a window of another thread: what that thread drew reaches the display when it gets
// to it, so the capture is taken again until it shows the window drawn.
int SaveDrawnWindowImage(HWND window, const std::string& path) {
    int colours = 0;
    nvtest::WaitUntil([&] {
        colours = nvtest::SaveWindowImage(window, path);
        return colours > 2;
    }, std::chrono::milliseconds(20000));
    return colours;
}

// ---------------------------------------------------------------------------------------------
// Hooks on the dialogs' thread (the test's main thread)

// Watches the search dialog's private messages as the modal loop takes them; can close the
// dialog just after a given one, and can run a step there (while the dialog is on screen).
class SearchWatch {
public:
    struct Seen {
        UINT message;
        WPARAM index;
        size_t namesAskedBefore;  // reader names the services had been asked for until then
    };

    SearchWatch() {
        current_ = this;
        hook_ = SetWindowsHookExA(WH_GETMESSAGE, Hook, nullptr, GetCurrentThreadId());
    }
    ~SearchWatch() {
        UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    SearchWatch(const SearchWatch&) = delete;
    SearchWatch& operator=(const SearchWatch&) = delete;

    // Presses the close box when this message (with this index, for the next-reader message)
    // is taken from the queue.
    void CloseAt(UINT message, WPARAM index = 0) {
        closeMessage_ = message;
        closeIndex_ = index;
    }
    // Runs once, when the first next-reader message is taken.
    void AtFirstReader(std::function<void(HWND)> step) { step_ = std::move(step); }

    const std::vector<Seen>& seen() const { return seen_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM removal, LPARAM param) {
        auto* msg = reinterpret_cast<MSG*>(param);
        SearchWatch* self = current_;
        if (code == HC_ACTION && removal == PM_REMOVE && self != nullptr &&
            (msg->message == TAL_MSG_SEARCH_START || msg->message == TAL_MSG_SEARCH_NEXT)) {
            self->seen_.push_back({msg->message, msg->message == TAL_MSG_SEARCH_NEXT ? msg->wParam : 0,
                                   CallsOf(NVRWL_ORD_GETREADERNAME).size()});
            if (msg->message == TAL_MSG_SEARCH_NEXT && self->step_) {
                auto step = std::move(self->step_);
                self->step_ = nullptr;
                step(msg->hwnd);
            }
            if (msg->message == self->closeMessage_ &&
                (msg->message == TAL_MSG_SEARCH_START || msg->wParam == self->closeIndex_)) {
                CloseBox(msg->hwnd);
            }
        }
        return CallNextHookEx(nullptr, code, removal, param);
    }

    static inline SearchWatch* current_ = nullptr;
    HHOOK hook_ = nullptr;
    UINT closeMessage_ = 0;
    WPARAM closeIndex_ = 0;
    std::function<void(HWND)> step_;
    std::vector<Seen> seen_;
};

// Counts the windows created on this thread.
class CreationCount {
public:
    CreationCount() {
        count_ = 0;
        hook_ = SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId());
    }
    ~CreationCount() { UnhookWindowsHookEx(hook_); }
    CreationCount(const CreationCount&) = delete;
    CreationCount& operator=(const CreationCount&) = delete;
    int count() const { return count_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND) ++count_;
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline int count_ = 0;
    HHOOK hook_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Running the dialogs with a helper thread at the select dialog

struct SelectSeen {
    bool found = false;
    std::vector<std::string> items;
    std::string caption;
    POINT origin{};
    POINT centred{};
};

// Calls NVTalSelectReaderDialog(buffer) on this thread while a helper thread waits for the
// select dialog, reads it and then runs act on it. Should the dialog never show, the helper
// closes whatever this thread shows, so that the test cannot hang.
int32_t RunSelect(char* buffer, const std::function<void(HWND)>& act, SelectSeen* seen) {
    DWORD self = GetCurrentThreadId();
    std::thread helper([&] {
        for (int i = 0; i < 2000; ++i) {
            HWND dialog = FindDialog(self, true);
            if (dialog != nullptr) {
                seen->found = true;
                seen->items = ComboItems(dialog);
                seen->caption = WindowText(dialog);
                seen->origin = Origin(dialog);
                seen->centred = CentredOrigin(dialog);
                act(dialog);
                return;
            }
            Sleep(10);
        }
        EnumThreadWindows(
            self,
            [](HWND window, LPARAM) -> BOOL {
                PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
                PostMessageA(window, WM_CLOSE, 0, 0);
                return TRUE;
            },
            0);
    });
    int32_t result = NVTalSelectReaderDialog(buffer);
    helper.join();
    return result;
}

// A caller's name buffer, filled with a pattern so that untouched bytes show.
struct NameBuffer {
    char bytes[300];
    NameBuffer() { std::memset(bytes, 0x5A, sizeof(bytes)); }
    bool Untouched() const {
        for (char c : bytes)
            if (c != 0x5A) return false;
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Choosing

TEST_F(DialogTest, ListIsSortedAndAPickedNameComesBackExactly) {
    // Numbered order: Serial:COM2, Serial:COM10, Serial:B, Alpha:R1, Alpha:A0.
    WriteString(false, kDllKey, "SERIAL", "TSVCA");
    WriteString(true, kDllKey, "ALPHA", "TSVCB");
    Configure("tsvca", Service("Serial", {"COM2", "COM10", "B"}));
    Configure("tsvcb", Service("Alpha", {"R1", "A0"}));
    const std::vector<std::string> sorted = {"Alpha:A0", "Alpha:R1", "Serial:B", "Serial:COM10", "Serial:COM2"};

    for (const std::string& pick : sorted) {
        NameBuffer buffer;
        SelectSeen seen;
        int32_t r = RunSelect(
            buffer.bytes,
            [&](HWND dialog) {
                LRESULT at = SendDlgItemMessageA(dialog, TAL_IDC_READER_NAMES, CB_FINDSTRINGEXACT,
                                                 static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(pick.c_str()));
                SendDlgItemMessageA(dialog, TAL_IDC_READER_NAMES, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
                Press(dialog, IDOK);
            },
            &seen);
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.items, sorted);
        EXPECT_EQ(r, 0) << pick;
        EXPECT_STREQ(buffer.bytes, pick.c_str());
        EXPECT_EQ(buffer.bytes[TAL_NAME_MAX], 0);
    }
    EXPECT_EQ(ReaderName(0), "Serial:COM2") << "the list is sorted, the numbering is not";
}

TEST_F(DialogTest, TypedNamesAreReturnedWhetherListedOrNot) {
    Register("Serial", "tsvca", Service("Serial", {"COM1", "COM2"}));
    const std::string long300 = std::string(150, 'a') + std::string(150, 'b');
    struct Case {
        const char* what;
        std::function<void(HWND)> enter;
        std::string expected;
    } cases[] = {
        {"typed, not listed", [](HWND d) { TypeText(d, "Serial:COM9"); }, "Serial:COM9"},
        {"typed over a picked one",
         [](HWND d) {
             SendDlgItemMessageA(d, TAL_IDC_READER_NAMES, CB_SETCURSEL, 1, 0);
             SetDlgItemTextA(d, TAL_IDC_READER_NAMES, "");
             TypeText(d, "Other:X");
         },
         "Other:X"},
        {"300 characters", [&](HWND d) { SetDlgItemTextA(d, TAL_IDC_READER_NAMES, long300.c_str()); },
         long300.substr(0, 256)},
        {"nothing", [](HWND) {}, ""},
    };
    for (const Case& c : cases) {
        NameBuffer buffer;
        SelectSeen seen;
        int32_t r = RunSelect(
            buffer.bytes,
            [&](HWND dialog) {
                c.enter(dialog);
                Press(dialog, IDOK);
            },
            &seen);
        ASSERT_TRUE(seen.found) << c.what;
        EXPECT_EQ(seen.items, (std::vector<std::string>{"Serial:COM1", "Serial:COM2"})) << c.what;
        EXPECT_EQ(r, 0) << c.what;
        EXPECT_EQ(std::string(buffer.bytes), c.expected) << c.what;
        EXPECT_EQ(buffer.bytes[TAL_NAME_MAX], 0) << c.what;
    }
}

TEST_F(DialogTest, CancelAndCloseBoxLeaveTheBufferUntouched) {
    Register("Serial", "tsvca", Service("Serial", {"COM1"}));
    struct Case {
        const char* what;
        std::function<void(HWND)> end;
    } cases[] = {
        {"Cancel", [](HWND d) { Press(d, IDCANCEL); }},
        {"Cancel after typing",
         [](HWND d) {
             TypeText(d, "Serial:COM7");
             Press(d, IDCANCEL);
         }},
        {"close box", [](HWND d) { CloseBox(d); }},
        {"Escape in the name box",
         [](HWND d) {
             HWND edit = FindWindowExA(GetDlgItem(d, TAL_IDC_READER_NAMES), nullptr, "Edit", nullptr);
             PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
             PostMessageA(edit, WM_KEYUP, VK_ESCAPE, 0xC0010001);
         }},
    };
    for (const Case& c : cases) {
        NameBuffer buffer;
        SelectSeen seen;
        EXPECT_EQ(RunSelect(buffer.bytes, c.end, &seen), TAL_CANCEL) << c.what;
        EXPECT_TRUE(seen.found) << c.what;
        EXPECT_TRUE(buffer.Untouched()) << c.what;
    }
}

TEST_F(DialogTest, NullBufferIsRefusedBeforeAnyDialog) {
    CreationCount windows;
    EXPECT_EQ(NVTalSelectReaderDialog(nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(windows.count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Searching

TEST_F(DialogTest, NoReadersGiveAnEmptyListAndATypedNameStillCounts) {
    NameBuffer buffer;
    SelectSeen seen;
    SearchWatch watch;
    int32_t r = RunSelect(
        buffer.bytes,
        [](HWND dialog) {
            TypeText(dialog, "Serial:COM3");
            Press(dialog, IDOK);
        },
        &seen);
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.items.empty());
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(buffer.bytes, "Serial:COM3");
    // Asked for the count, found none, and ended at the first next-reader message.
    ASSERT_EQ(watch.seen().size(), 2u);
    EXPECT_EQ(watch.seen()[0].message, static_cast<UINT>(TAL_MSG_SEARCH_START));
    EXPECT_EQ(watch.seen()[1].message, static_cast<UINT>(TAL_MSG_SEARCH_NEXT));
    EXPECT_EQ(watch.seen()[1].index, 0u);
}

TEST_F(DialogTest, SearchAsksOneReaderPerMessage) {
    Register("Serial", "tsvca", Service("Serial", {"COM1", "COM2", "COM3", "COM4"}));
    NameBuffer buffer;
    SelectSeen seen;
    SearchWatch watch;
    RunSelect(buffer.bytes, [](HWND d) { Press(d, IDCANCEL); }, &seen);
    EXPECT_EQ(seen.items.size(), 4u);
    // Start, then next-reader messages 0 to 4; before message i, exactly i names were asked.
    ASSERT_EQ(watch.seen().size(), 6u);
    EXPECT_EQ(watch.seen()[0].message, static_cast<UINT>(TAL_MSG_SEARCH_START));
    EXPECT_EQ(watch.seen()[0].namesAskedBefore, 0u);
    for (size_t i = 1; i < watch.seen().size(); ++i) {
        EXPECT_EQ(watch.seen()[i].message, static_cast<UINT>(TAL_MSG_SEARCH_NEXT));
        EXPECT_EQ(watch.seen()[i].index, i - 1);
        EXPECT_EQ(watch.seen()[i].namesAskedBefore, i - 1);
    }
}

TEST_F(DialogTest, ClosingTheSearchKeepsTheNamesFoundSoFar) {
    Register("Serial", "tsvca", Service("Serial", {"COM4", "COM3", "COM2", "COM1"}));
    struct Case {
        UINT message;
        WPARAM index;
        std::vector<std::string> expected;
    } cases[] = {
        {TAL_MSG_SEARCH_START, 0, {}},  // at once: not a reader asked
        {TAL_MSG_SEARCH_NEXT, 0, {"Serial:COM4"}},
        {TAL_MSG_SEARCH_NEXT, 2, {"Serial:COM2", "Serial:COM3", "Serial:COM4"}},
    };
    for (const Case& c : cases) {
        NameBuffer buffer;
        SelectSeen seen;
        SearchWatch watch;
        watch.CloseAt(c.message, c.index);
        EXPECT_EQ(RunSelect(buffer.bytes, [](HWND d) { Press(d, IDCANCEL); }, &seen), TAL_CANCEL);
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.items, c.expected) << "closed at " << c.message << "/" << c.index;
    }
}

TEST_F(DialogTest, ReadersThatCannotBeNamedOrCountedAreLeftOut) {
    // The first service cannot name its readers: they are skipped and the search goes on.
    TsvcConfig nameless = Service("Mute", {"M0", "M1"});
    nameless.fail[NVRWL_ORD_GETREADERNAME] = TAL_ERROR_MISC;
    WriteString(false, kDllKey, "MUTE", "TSVCA");
    WriteString(false, kDllKey, "SERIAL", "TSVCB");
    // A service that cannot count comes last: the count stops at the sum so far.
    TsvcConfig countless = Service("Lost", {"L0"});
    countless.fail[NVRWL_ORD_GETREADERCOUNT] = TAL_ERROR_MISC;
    WriteString(true, kDllKey, "LOST", "TSVCC");
    Configure("tsvca", nameless);
    Configure("tsvcb", Service("Serial", {"COM1"}));
    Configure("tsvcc", countless);

    NameBuffer buffer;
    SelectSeen seen;
    RunSelect(buffer.bytes, [](HWND d) { Press(d, IDCANCEL); }, &seen);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.items, (std::vector<std::string>{"Serial:COM1"}));
    EXPECT_EQ(CallsOf(NVRWL_ORD_GETREADERNAME, "tsvca").size(), 2u) << "both mute readers were asked";
    EXPECT_TRUE(CallsOf(NVRWL_ORD_GETREADERNAME, "tsvcc").empty());
}

// ---------------------------------------------------------------------------------------------
// Placement, lock, looks

TEST_F(DialogTest, BothDialogsAreCentredAndHoldTheInterfaceLock) {
    Register("Serial", "tsvca", Service("Serial", {"COM1"}));
    // Another thread's reader call, made while the search dialog is open, waits until the
    // select dialog has closed as well.
    std::atomic<bool> otherDone{false};
    std::thread other;
    POINT searchOrigin{}, searchCentred{};
    SearchWatch watch;
    watch.AtFirstReader([&](HWND search) {
        searchOrigin = Origin(search);
        searchCentred = CentredOrigin(search);
        other = std::thread([&] {
            char name[TAL_NAME_BUFFER_SIZE];
            NVTalGetDefaultReader(name);
            otherDone = true;
        });
    });

    bool doneWhileOpen = true;
    NameBuffer buffer;
    SelectSeen seen;
    int32_t r = RunSelect(
        buffer.bytes,
        [&](HWND dialog) {
            Sleep(300);
            doneWhileOpen = otherDone;
            Press(dialog, IDOK);
        },
        &seen);
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(buffer.bytes, "");
    EXPECT_FALSE(doneWhileOpen) << "another thread's reader call must wait for both dialogs";
    EXPECT_TRUE(otherDone);
    EXPECT_EQ(seen.origin.x, seen.centred.x);
    EXPECT_EQ(seen.origin.y, seen.centred.y);
    EXPECT_EQ(searchOrigin.x, searchCentred.x);
    EXPECT_EQ(searchOrigin.y, searchCentred.y);
}

std::wstring WideText(HWND window) {
    wchar_t text[300] = {};
    GetWindowTextW(window, text, 300);
    return text;
}

// Both dialogs in the user's language, English and German, each saved as a screenshot.
TEST_F(DialogTest, ScreenshotsOfBothDialogsInBothLanguages) {
    Register("Serial", "tsvca", Service("Serial", {"COM2", "COM1"}));
    Register("Alpha", "tsvcb", Service("Alpha", {"R1"}));
    const std::string dir = nvtest::ArtefactDir("nvtal_dialogs");
    struct Case {
        LANGID language;
        std::wstring search, select, cancel;
    } cases[] = {
        {1033, L"Searching Card Reader", L"Select card reader", L"Cancel"},
        {1031, L"Suche Kartenleser", L"Kartenleser ausw\u00e4hlen", L"Abbrechen"},
    };
    const LCID before = GetThreadLocale();
    for (const Case& c : cases) {
        SCOPED_TRACE("language " + std::to_string(c.language));
        const std::string tag = std::to_string(c.language);
        ASSERT_TRUE(SetThreadLocale(MAKELCID(c.language, SORT_DEFAULT)));
        int searchColours = 0, selectColours = 0;
        std::wstring searchCaption, selectCaption, cancelText;
        SearchWatch watch;
        watch.AtFirstReader([&](HWND search) {
            searchCaption = WideText(search);
            UpdateWindow(search);
            searchColours = nvtest::SaveWindowImage(search, dir + "\\search-" + tag + ".bmp");
        });
        NameBuffer buffer;
        SelectSeen seen;
        RunSelect(
            buffer.bytes,
            [&](HWND dialog) {
                selectCaption = WideText(dialog);
                cancelText = WideText(GetDlgItem(dialog, IDCANCEL));
                SendDlgItemMessageA(dialog, TAL_IDC_READER_NAMES, CB_SETCURSEL, 1, 0);
                RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
                selectColours = SaveDrawnWindowImage(dialog, dir + "\\select-" + tag + ".bmp");
                Press(dialog, IDCANCEL);
            },
            &seen);
        SetThreadLocale(before);
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(searchCaption, c.search);
        EXPECT_EQ(selectCaption, c.select);
        EXPECT_EQ(cancelText, c.cancel);
        EXPECT_GT(searchColours, 2) << "nothing was drawn in " << dir << "\\search-" << tag << ".bmp";
        EXPECT_GT(selectColours, 2) << "nothing was drawn in " << dir << "\\select-" << tag << ".bmp";
    }
}

// ---------------------------------------------------------------------------------------------
// The resources

struct ItemSpec {
    int id;
    std::wstring cls;
    short x, y, cx, cy;
    DWORD style;
    std::wstring text;
};

struct DialogSpec {
    DWORD style;
    short cx, cy;
    std::wstring caption;
    WORD points;
    std::wstring font;
    std::vector<ItemSpec> items;
};

// Reads a classic dialog template (menu, class and texts as name or ordinal).
class TemplateReader {
public:
    explicit TemplateReader(const BYTE* data) : p_(data), start_(data) {}
    DWORD Dword() {
        DWORD v;
        std::memcpy(&v, p_, 4);
        p_ += 4;
        return v;
    }
    WORD Word() {
        WORD v;
        std::memcpy(&v, p_, 2);
        p_ += 2;
        return v;
    }
    std::wstring Text() {
        std::wstring s;
        for (WORD c; (c = Word()) != 0;) s.push_back(static_cast<wchar_t>(c));
        return s;
    }
    // A name, or an ordinal shown as #n (predefined classes by their names).
    std::wstring NameOrOrdinal() {
        WORD first;
        std::memcpy(&first, p_, 2);
        if (first != 0xFFFF) return Text();
        Word();
        WORD ordinal = Word();
        switch (ordinal) {
            case 0x80: return L"Button";
            case 0x82: return L"Static";
            case 0x85: return L"ComboBox";
            default: return L"#" + std::to_wstring(ordinal);
        }
    }
    void AlignDword() {
        while ((p_ - start_) % 4 != 0) ++p_;
    }

private:
    const BYTE* p_;
    const BYTE* start_;
};

DialogSpec ReadDialog(int id, LANGID language, bool* found) {
    DialogSpec spec{};
    HMODULE nvtal = GetModuleHandleA("nvtal.dll");
    HRSRC res = FindResourceExA(nvtal, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(id), language);
    *found = res != nullptr;
    if (res == nullptr) return spec;
    TemplateReader in(static_cast<const BYTE*>(LockResource(LoadResource(nvtal, res))));
    spec.style = in.Dword();
    in.Dword();  // extended style
    WORD count = in.Word();
    in.Word();  // x
    in.Word();  // y
    spec.cx = static_cast<short>(in.Word());
    spec.cy = static_cast<short>(in.Word());
    EXPECT_EQ(in.NameOrOrdinal(), L"") << "no menu";
    EXPECT_EQ(in.NameOrOrdinal(), L"") << "the standard dialog class";
    spec.caption = in.Text();
    if (spec.style & DS_SETFONT) {
        spec.points = in.Word();
        spec.font = in.Text();
    }
    for (WORD i = 0; i < count; ++i) {
        in.AlignDword();
        ItemSpec item{};
        item.style = in.Dword();
        in.Dword();
        item.x = static_cast<short>(in.Word());
        item.y = static_cast<short>(in.Word());
        item.cx = static_cast<short>(in.Word());
        item.cy = static_cast<short>(in.Word());
        item.id = static_cast<short>(in.Word());
        item.cls = in.NameOrOrdinal();
        item.text = in.NameOrOrdinal();
        WORD extra = in.Word();
        for (WORD k = 0; k < extra; ++k) in.Word();
        spec.items.push_back(item);
    }
    return spec;
}

TEST(DialogResources, BothDialogsInBothLanguagesAsDesigned) {
    const DWORD shown = WS_CHILD | WS_VISIBLE;
    const DWORD selectStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
    const DWORD searchStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER |
                              DS_SETFOREGROUND | DS_SYSMODAL | DS_SETFONT;
    auto select = [&](const wchar_t* caption, const wchar_t* cancel) {
        return DialogSpec{selectStyle, 242, 81, caption, 8, L"MS Sans Serif",
                          {{IDOK, L"Button", 185, 7, 50, 14, shown | BS_DEFPUSHBUTTON | WS_TABSTOP, L"OK"},
                           {IDCANCEL, L"Button", 185, 24, 50, 14, shown | BS_PUSHBUTTON | WS_TABSTOP, cancel},
                           {TAL_IDC_READER_NAMES, L"ComboBox", 7, 7, 170, 66,
                            shown | CBS_SIMPLE | CBS_SORT | WS_VSCROLL | WS_TABSTOP, L""}}};
    };
    auto search = [&](const wchar_t* caption, const wchar_t* first, const wchar_t* second, short secondWidth) {
        return DialogSpec{searchStyle, 186, 46, caption, 8, L"MS Sans Serif",
                          {{-1, L"Static", 14, 14, 154, 10, shown | SS_CENTER | WS_GROUP, first},
                           {-1, L"Static", 13, 25, secondWidth, 8, shown | SS_CENTER | WS_GROUP, second}}};
    };
    struct Case {
        int id;
        LANGID language;
        DialogSpec expected;
    } cases[] = {
        {TAL_IDD_SELECT, 1031, select(L"Kartenleser ausw\u00e4hlen", L"Abbrechen")},
        {TAL_IDD_SELECT, 1033, select(L"Select card reader", L"Cancel")},
        {TAL_IDD_SEARCH, 1031, search(L"Suche Kartenleser", L"Suche Kartenleser.", L"Bitte warten!", 159)},
        {TAL_IDD_SEARCH, 1033, search(L"Searching Card Reader", L"Search card reader!", L"Please be patient!", 160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dialog " + std::to_string(c.id) + " language " + std::to_string(c.language));
        bool found = false;
        DialogSpec got = ReadDialog(c.id, c.language, &found);
        ASSERT_TRUE(found);
        EXPECT_EQ(got.style, c.expected.style);
        EXPECT_EQ(got.cx, c.expected.cx);
        EXPECT_EQ(got.cy, c.expected.cy);
        EXPECT_EQ(got.caption, c.expected.caption);
        EXPECT_EQ(got.points, c.expected.points);
        EXPECT_EQ(got.font, c.expected.font);
        ASSERT_EQ(got.items.size(), c.expected.items.size());
        for (size_t i = 0; i < got.items.size(); ++i) {
            const ItemSpec& a = got.items[i];
            const ItemSpec& e = c.expected.items[i];
            SCOPED_TRACE("control " + std::to_string(i));
            EXPECT_EQ(a.id, e.id);
            EXPECT_EQ(a.cls, e.cls);
            EXPECT_EQ(a.x, e.x);
            EXPECT_EQ(a.y, e.y);
            EXPECT_EQ(a.cx, e.cx);
            EXPECT_EQ(a.cy, e.cy);
            EXPECT_EQ(a.style, e.style);
            EXPECT_EQ(a.text, e.text);
        }
    }
    // Nothing else in another language.
    for (int id : {TAL_IDD_SELECT, TAL_IDD_SEARCH}) {
        bool found = true;
        ReadDialog(id, MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), &found);
        EXPECT_FALSE(found);
    }
}

}  // namespace
}  // namespace tal_test
