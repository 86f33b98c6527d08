// The control NVAmbrelX (CPelmCtrl) and its property page: a placeholder that draws itself
// and offers an About box; the library's real work is the card object nvAmbrel.
#include "ambrel_guids.h"
#include "nvfw/nvfw.h"
#include "resource.h"

namespace {

// The OLE status bits the control reports; Info() and the class registration below both use this
// one value, so they cannot disagree.
constexpr DWORD kMiscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                              OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
// Ties the flag set to this value, so changing any flag fails the build until the asserted number
// is changed too.
static_assert(kMiscStatus == 0x20191, "the control's miscellaneous status");

class CPelmCtrl : public nvfw::Control<CPelmCtrl> {
public:
    static const nvfw::ControlInfo& Info() {
        static const nvfw::ControlInfo info{&ambrel::kClsidPelmCtrl, &ambrel::kDiidDPelm, &ambrel::kDiidDPelmEvents,
                                            IDS_PELM_USERTYPE, kMiscStatus, &ambrel::kClsidPelmPropPage,
                                            0x00010000, IDD_ABOUTBOX_PELM};
        return info;
    }
    static const nvfw::Member<CPelmCtrl> kMembers[];
    static const size_t kMemberCount;

    void OnDraw(HDC dc, const RECT& bounds) override {
        // Paints the whole area white, then an ellipse inscribed in the same bounds; this is all
        // the control ever shows.
        FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        Ellipse(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    }
};

const nvfw::Member<CPelmCtrl> CPelmCtrl::kMembers[] = {
    {L"AboutBox", nvfw::Kind::Method, 0, "", &CPelmCtrl::AboutBoxMember, nullptr, DISPID_ABOUTBOX},
};
// Must equal the number of entries in kMembers, which holds only the AboutBox method.
const size_t CPelmCtrl::kMemberCount = 1;

// Uses the same CLSID and status bits as Info(), so both describe one class.
nvfw::ControlClass<CPelmCtrl> pelmCtrlClass(
    {&ambrel::kClsidPelmCtrl, "PELM.PelmCtrl.1", IDS_PELM_USERTYPE, IDB_PELM, kMiscStatus, 1, 0});

nvfw::PropertyPageClass pelmPropPageClass(
    {&ambrel::kClsidPelmPropPage, "PELM.PelmPropPage.1", IDS_PELM_PPG, IDD_PROPPAGE_PELM, IDS_PELM_PPG_CAPTION});

}  // namespace
