// The placeholder control CNvcryptxCtrl (no properties, methods or events; a white face with
// an ellipse) and its property page CNvcryptxPropPage, which only says there is nothing to set.
#include "nvcryptx_ids.h"
#include "nvfw/nvfw.h"
#include "resource.h"

namespace nvcryptx {

namespace {

// OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_INSIDEOUT |
// OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE
constexpr DWORD kMiscStatus = 0x20491;

class CNvcryptxCtrl : public nvfw::Control<CNvcryptxCtrl> {
public:
    static const nvfw::ControlInfo& Info() {
        static const nvfw::ControlInfo info{&CLSID_Nvcryptx,       &DIID__DNvcryptx,  &DIID__DNvcryptxEvents,
                                            IDS_NVCRYPTX_USERTYPE, kMiscStatus,       &CLSID_NvcryptxPropPage,
                                            0x00010000,            0};
        return info;
    }

    void OnDraw(HDC dc, const RECT& bounds) override {
        FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        Ellipse(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    }
};

// The control's registration names type library version 1.0; the highest registered 1.x
// (1.2) answers it.
nvfw::ControlClass<CNvcryptxCtrl> controlClass({&CLSID_Nvcryptx, "NVCRYPTX.NvcryptxCtrl.1", IDS_NVCRYPTX_USERTYPE,
                                                 IDB_NVCRYPTX_TOOLBOX, kMiscStatus, 1, 0});
nvfw::PropertyPageClass pageClass({&CLSID_NvcryptxPropPage, "NVCRYPTX.NvcryptxPropPage.1", IDS_NVCRYPTX_PAGE_NAME,
                                   IDD_NVCRYPTX_PAGE, IDS_NVCRYPTX_PAGE_CAPTION});

}  // namespace

}  // namespace nvcryptx
