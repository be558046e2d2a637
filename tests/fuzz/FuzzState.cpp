// Fuzzes the state block a host hands back to setStateInformation.
#include "FuzzTargets.h"

KORVANE_FUZZ_TARGET (korvane::fuzz::checkStateBlock)
