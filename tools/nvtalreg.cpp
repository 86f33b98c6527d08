// NVTALREG: registers or deregisters a reader service and sets the default reader from the
// command line. All registry work is nvtal's; this program only parses and reports.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "nvtal.h"

namespace {

// The lines are printed in this order, each followed by a line feed. tools_test compares the whole
// text exactly, so any change here must be made in kUsageText too.
const char* const kUsage[] = {
    "This program registers a card reader (RWL) service DLL",
    "for use by Norvane Tal",
    "Syntax: nvtalreg -r servicename dllname",
    "    to register service dll",
    "        nvtalreg -d servicename",
    "    to deregister service dll",
    "        nvtalreg -s readername",
    "     or nvtalreg -s",
    "    to set default reader",
    " if DLL is copied to a PATH directory like \\windows\\system",
    " no path and extension is required for dllname",
    "Example: nvtalreg -r PCSC NVRWPCSC",
};

// The result is always 1, and main returns it as the exit code for every malformed command line.
int Usage() {
    for (const char* line : kUsage) std::printf("%s\n", line);
    return 1;
}

// The nvtal result is returned unchanged, so a failure code, printed as eight hex digits, also
// becomes the process exit code. Zero prints OK.
int Report(const char* call, int32_t result) {
    if (result == 0) {
        std::printf("OK\n");
        return 0;
    }
    std::printf("%s failed with 0x%08X\n", call, static_cast<unsigned>(result));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end with a line feed alone, whatever the console's text mode would add.
    _setmode(_fileno(stdout), _O_BINARY);

    // With no argument the tool acts as "-S" and so opens the select dialog.
    const char* action = argc > 1 ? argv[1] : "-S";
    if (action[0] != '-') return Usage();

    int rc;
    // Only the second character is looked at, so "-register", "-set" and "-SET" act like "-r" and
    // "-s". Arguments beyond those an action needs are ignored. A lone "-" has a zero there and
    // gets the usage text.
    switch (action[1]) {
        case 'r':
        case 'R':
            if (argc < 4) return Usage();
            rc = Report("NVTalRegisterService", NVTalRegisterService(argv[2], argv[3]));
            break;
        case 'd':
        case 'D':
            if (argc < 3) return Usage();
            rc = Report("NVTalDeregisterService", NVTalDeregisterService(argv[2]));
            break;
        case 's':
        case 'S':
            if (argc > 2) {
                rc = Report("NVTalSetDefaultReader", NVTalSetDefaultReader(argv[2]));
            } else {
                char name[260] = {};
                int32_t result = NVTalSelectReaderDialog(name);
                // A cancelled or failed dialog returns its code as the exit code, with no failure
                // line and no default written.
                if (result != 0) {
                    std::printf("Select reader canceled\n");
                    rc = result;
                } else {
                    rc = Report("NVTalSetDefaultReader", NVTalSetDefaultReader(name));
                }
            }
            break;
        default:
            return Usage();
    }
    std::fflush(stdout);
    return rc;
}
