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

inline constexpr Spec all[] { threshold, open, hpf, sensitivity, depth, retrigger,
                              release, output, tail, target, listen, bypass };
} // namespace korvane::param
