#pragma once

// Every parameter's ID and default, in the order hosts see them. Hosts store
// automation and sessions under these IDs and this order, so neither ever
// changes: a new parameter goes at the end. The processor, the editor, the
// tools and the tests all name parameters through this table.
namespace korvane::param
{
struct Spec
{
    const char* id;
    float defaultValue; // plain value: a choice's index, 0 or 1 for a switch
};

inline constexpr Spec threshold   { "threshold",   -24.0f };
inline constexpr Spec open        { "open",         80.0f };
inline constexpr Spec hpf         { "hpf",          30.0f };
inline constexpr Spec sensitivity { "sensitivity",  50.0f };
inline constexpr Spec depth       { "depth",       100.0f };
inline constexpr Spec retrigger   { "retrigger",    70.0f };
inline constexpr Spec release     { "release",      20.0f };
inline constexpr Spec output      { "output",        0.0f };
inline constexpr Spec tail        { "tail",          0.0f };
inline constexpr Spec target      { "target",        0.0f };
inline constexpr Spec listen      { "listen",        0.0f };
inline constexpr Spec bypass      { "bypass",        0.0f };
inline constexpr Spec key         { "key",           0.0f }; // "Internal"
inline constexpr Spec lpf         { "lpf",       20000.0f }; // the top of the range: out of the chain
inline constexpr Spec keylisten   { "keylisten",     0.0f };

inline constexpr Spec all[] { threshold, open, hpf, sensitivity, depth, retrigger,
                              release, output, tail, target, listen, bypass,
                              key, lpf, keylisten };

// "lpf" at the top of its range takes the low-pass out of the detector.
inline constexpr float lpfOff = 20000.0f;
} // namespace korvane::param
