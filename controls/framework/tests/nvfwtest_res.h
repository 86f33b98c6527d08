// Resource identifiers of the framework's test library.
#pragma once
#define IDS_TESTCONTROL 1
#define IDS_TESTPAGE 2
#define IDS_TESTPAGE_CAPTION 200
#define IDD_TESTABOUT 1
#define IDD_TESTPAGE 200
#define IDC_TESTPAGE_TEXT 1001
