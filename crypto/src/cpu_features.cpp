#include "cpu_features.h"

#include "gf167.h"

namespace nvcrypt {

namespace {
bool g_portableOnly = false;
}

void SetPortableOnly(bool portable) {
    g_portableOnly = portable;
    gf167::UsePortableOnly(portable);
}

bool PortableOnly() { return g_portableOnly; }

}  // namespace nvcrypt
