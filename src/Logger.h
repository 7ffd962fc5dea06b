#pragma once
// The log, as the DirectShowFramework layer and everything above it include it; it lives in a
// target of its own (src/log/) so that the lock keeper can have it without the rest.
#include "src/log/Logger.h"
