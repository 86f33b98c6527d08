// Reader selection for NVTalSelectReaderDialog: a search dialog that collects the reader names
// one reader per posted message, then a select dialog with a sorted, editable list of them.
// Both run modally on the caller's thread, which holds the interface lock all the while; their
// own reader calls re-enter that lock.
#include <windows.h>

#include <cstring>

#include "taldialogs.h"
#include "talinternal.h"

namespace {

constexpr UINT TalMsgSearchStart = TAL_MSG_SEARCH_START;
constexpr UINT TalMsgSearchNext = TAL_MSG_SEARCH_NEXT;

// The select dialog's text field holds at most this many characters when read.
constexpr int TalSelectTextMax = 256;

TalDialogContext* ContextOf(HWND dialog) {
    return reinterpret_cast<TalDialogContext*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Puts the dialog in the middle of the desktop (same size, no repaint) and brings it forward.
void CentreDialog(HWND dialog) {
    RECT desktop;
    RECT own;
    if (GetWindowRect(GetDesktopWindow(), &desktop) && GetWindowRect(dialog, &own)) {
        int desktopWidth = desktop.right - desktop.left;
        int desktopHeight = desktop.bottom - desktop.top;
        int width = own.right - own.left;
        int height = own.bottom - own.top;
        MoveWindow(dialog, desktopWidth / 2 - width / 2, desktopHeight / 2 - height / 2, width, height, FALSE);
    }
    SetForegroundWindow(dialog);
}

INT_PTR SearchDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            CentreDialog(dialog);
            PostMessageA(dialog, TalMsgSearchStart, reinterpret_cast<WPARAM>(dialog), 0);
            return FALSE;

        case TalMsgSearchStart: {
            TalDialogContext* context = ContextOf(dialog);
            if (context == nullptr) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            // A failing count still leaves the sum of the services that answered.
            int count = 0;
            NVTalGetReaderCount(&count);
            context->count = count;
            PostMessageA(dialog, TalMsgSearchNext, 0, 0);
            return TRUE;
        }

        case TalMsgSearchNext: {
            TalDialogContext* context = ContextOf(dialog);
            int index = static_cast<int>(wParam);
            if (context == nullptr || index >= context->count) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            char name[TAL_NAME_BUFFER_SIZE];
            std::memset(name, 0, sizeof(name));
            if (NVTalGetReaderName(index, name) == 0) {
                context->names.Add(NVString(name));
            }
            // One reader per message, so the dialog gets to answer in between.
            PostMessageA(dialog, TalMsgSearchNext, static_cast<WPARAM>(index + 1), 0);
            return TRUE;
        }

        case WM_CLOSE:
            // The search stops here; the names found so far are offered all the same.
            EndDialog(dialog, 0);
            return TRUE;

        default:
            return FALSE;
    }
}

INT_PTR SelectDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            auto* context = reinterpret_cast<TalDialogContext*>(lParam);
            if (context != nullptr) {
                for (uint32_t i = 0; i < context->names.GetCount(); ++i) {
                    SendDlgItemMessageA(dialog, TAL_IDC_READER_NAMES, CB_ADDSTRING, 0,
                                        reinterpret_cast<LPARAM>(static_cast<const char*>(context->names[i])));
                }
            }
            CentreDialog(dialog);
            return FALSE;
        }

        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    // Whatever the field holds counts, listed or typed.
                    if (TalDialogContext* context = ContextOf(dialog)) {
                        char text[TalSelectTextMax + 1];
                        std::memset(text, 0, sizeof(text));
                        GetDlgItemTextA(dialog, TAL_IDC_READER_NAMES, text, sizeof(text));
                        text[TalSelectTextMax] = 0;
                        context->selected = text;
                    }
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:  // the button, Escape and the close box
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default:
                    return FALSE;
            }

        default:
            return FALSE;
    }
}

}  // namespace

// The dialog procedures are called by the dialog manager, whose frames no exception may cross.
// Should one arise all the same, the dialog ends as if closed: the search with the names found
// so far, the selection as cancelled.
INT_PTR CALLBACK TalSearchDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return SearchDialog(dialog, message, wParam, lParam);
    } catch (...) {
        EndDialog(dialog, 0);
        return TRUE;
    }
}

INT_PTR CALLBACK TalSelectDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return SelectDialog(dialog, message, wParam, lParam);
    } catch (...) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
}

bool TalSelectReader(NVString& selection) {
    TalDialogContext context;
    context.selected = selection;
    HINSTANCE module = static_cast<HINSTANCE>(TalModuleInstance());
    LPARAM parameter = reinterpret_cast<LPARAM>(&context);
    DialogBoxParamA(module, MAKEINTRESOURCEA(TAL_IDD_SEARCH), nullptr, TalSearchDialogProc, parameter);
    INT_PTR result =
        DialogBoxParamA(module, MAKEINTRESOURCEA(TAL_IDD_SELECT), nullptr, TalSelectDialogProc, parameter);
    selection = context.selected;
    return result == IDOK;
}
