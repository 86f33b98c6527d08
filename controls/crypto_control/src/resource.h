// Resource identifiers of nvcryptx.dll.
#pragma once

#define IDS_NVCRYPTX_USERTYPE 1     // the control's user type name
#define IDS_NVCRYPTX_PAGE_NAME 2    // the property page's registered name
#define IDS_NVCRYPTX_PAGE_CAPTION 200
#define IDD_NVCRYPTX_PAGE 200
#define IDB_NVCRYPTX_TOOLBOX 1
