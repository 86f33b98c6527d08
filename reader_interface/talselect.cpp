// Reader selection for NVTalSelectReaderDialog. The search and select dialogs are not part of
// this build yet: until they are, every selection counts as cancelled.
#include "talinternal.h"

bool TalSelectReader(NVString&) {
    return false;
}
