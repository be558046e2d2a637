// Fuzzes the engine's fast paths against its plain path: the same random
// blocks, layout, settings and automation into both, stopping at the first
// bit that differs.
#include "FuzzTargets.h"

KORVANE_FUZZ_TARGET (korvane::fuzz::checkFastPathsAgree)
