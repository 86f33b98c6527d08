// The module of nvcryptx: its type library, the nvRandom count, and the classes it serves.
#include "module.h"

#include "crypt_objects.h"
#include "nvcrypt.h"
#include "nvcryptx_ids.h"

namespace nvcryptx {

namespace {
const nvfw::TypeLibInfo kTypeLib{&LIBID_NVCRYPTXLib, 1, 2};
}  // namespace

CNvcryptxApp::CNvcryptxApp() : nvfw::Module(kTypeLib) {}

bool CNvcryptxApp::OnStart() {
    InitializeCriticalSection(&randomLock_);
    return true;
}

void CNvcryptxApp::OnExit(bool) {
    // A generator that live nvRandom objects keep running is left to them.
    DeleteCriticalSection(&randomLock_);
}

long CNvcryptxApp::AddRandomUser() {
    EnterCriticalSection(&randomLock_);
    // A failed start still counts the user, so later users do not try again.
    const long result = randomUsers_ == 0 ? long(NVCryptRandomInit()) : long(NOERROR);
    ++randomUsers_;
    LeaveCriticalSection(&randomLock_);
    return result;
}

void CNvcryptxApp::ReleaseRandomUser() {
    EnterCriticalSection(&randomLock_);
    if (randomUsers_ <= 1) {
        NVCryptRandomTerm();
        randomUsers_ = 0;
    } else {
        --randomUsers_;
    }
    LeaveCriticalSection(&randomLock_);
}

namespace {
CNvcryptxApp theApp;

nvfw::AutomationClass<nvAES> aesClass({&CLSID_nvAES, "nvcryptx.nvAES"});
nvfw::AutomationClass<nvCryptTools> toolsClass({&CLSID_nvCryptTools, "nvcryptx.nvCryptTools"});
nvfw::AutomationClass<nvDES> desClass({&CLSID_nvDES, "nvcryptx.nvDES"});
nvfw::AutomationClass<nvDESCert> desCertClass({&CLSID_nvDESCert, "nvcryptx.nvDESCert"});
nvfw::AutomationClass<nvEC161> ec161Class({&CLSID_nvEC161, "nvcryptx.nvEC161"});
nvfw::AutomationClass<nvEC167> ec167Class({&CLSID_nvEC167, "nvcryptx.nvEC167"});
nvfw::AutomationClass<nvRandom> randomClass({&CLSID_nvRandom, "nvcryptx.nvRandom"});
nvfw::AutomationClass<nvSHA> shaClass({&CLSID_nvSHA, "nvcryptx.nvSHA"});
}  // namespace

CNvcryptxApp& App() { return theApp; }

}  // namespace nvcryptx
