#pragma once

// The engine's one switch for its SSE2 code. Off where the target has no SSE2
// (the macOS arm64 build) and wherever KORVANE_PORTABLE_ENGINE is defined: the
// portable engine tests define it to run that build's code on this machine.
// Off, every fast path written with intrinsics gives way to its plain loop.
#if (defined (__SSE2__) || defined (_M_X64)) && ! defined (KORVANE_PORTABLE_ENGINE)
 #define KORVANE_SSE2 1
 #include <emmintrin.h>
#else
 #define KORVANE_SSE2 0
#endif
