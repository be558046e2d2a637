// Fuzzes the text typed into a knob's value field or a host's text entry.
#include "FuzzTargets.h"

KORVANE_FUZZ_TARGET (korvane::fuzz::checkTypedText)
