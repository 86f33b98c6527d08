// Resource identifiers and private messages of the reader search and select dialogs. Included
// by the resource script as well, so it holds nothing but plain defines.
#ifndef TALDIALOGS_H_INCLUDED
#define TALDIALOGS_H_INCLUDED

// Dialog resources of nvtal.dll.
#define TAL_IDD_SELECT 101
#define TAL_IDD_SEARCH 103

// The editable, sorted combo box of the select dialog.
#define TAL_IDC_READER_NAMES 1000

// Private messages of the search dialog (WM_USER + 510 and WM_USER + 509).
#define TAL_MSG_SEARCH_START 0x5FE
#define TAL_MSG_SEARCH_NEXT 0x5FD

#if defined(__cplusplus) && !defined(RC_INVOKED)

#include <windows.h>

#include <cstdint>

#include "NVString.h"
#include "NVVector.h"

// Shared by both dialogs through their user data slot; lives on TalSelectReader's stack.
struct TalDialogContext {
    int32_t count = 0;             // readers in all, as the search dialog found them
    NVString selected;             // the caller's starting text; the chosen name after OK
    NVVectorCopy<NVString> names;  // names found, in reader-number order
};

INT_PTR CALLBACK TalSearchDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK TalSelectDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif

#endif
