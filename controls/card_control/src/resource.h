// Resource identifiers of NVAmbrel1.dll.
#pragma once

#define IDS_PELM_USERTYPE   1    // the control's user type name
#define IDS_PELM_PPG        2    // the property page's registered name
#define IDS_PELM_PPG_CAPTION 200 // the property page's caption

#define IDD_ABOUTBOX_PELM   1    // the About box
#define IDD_PROPPAGE_PELM   200  // the property page

#define IDI_ABOUTDLL        1    // the About box's icon
#define IDB_PELM            1    // the control's toolbox bitmap

#define IDC_ABOUT_LINE1     101
#define IDC_ABOUT_LINE2     102
#define IDC_PPG_TEXT        201
