// The module of NVAmbrel1.dll: its type library, the class entries the library serves and
// registers, and the unloading of the reader services when the library goes away.
#include "ambrel_guids.h"
#include "ambrel_object.h"
#include "nvfw/nvfw.h"
#include "nvtal.h"

namespace {

class CPelmApp : public nvfw::Module {
public:
    CPelmApp() : Module(nvfw::TypeLibInfo{&ambrel::kLibId, 1, 0}) {}

    void OnExit(bool processTerminating) override {
        // The reader services are libraries of their own; at process end they may already be
        // gone, so they are terminated and freed only when this library is unloaded.
        if (!processTerminating) NVTalUnloadServices();
    }
};

CPelmApp theApp;

nvfw::AutomationClass<CnvAmbrel> nvAmbrelClass({&ambrel::kClsidNvAmbrel, "Pelm.nvAmbrel"});

}  // namespace
