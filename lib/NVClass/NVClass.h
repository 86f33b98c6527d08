// The foundation class library: strings, owning vectors, locks and registry key access.
#pragma once

#include "NVString.h"
#include "NVVector.h"
#include "NVLock.h"
#include "NVRegKey.h"
