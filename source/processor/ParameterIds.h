#pragma once

// Every parameter's ID and default, in the order hosts see them. Hosts store
// automation and sessions under these IDs and this order, so neither ever
// changes: a new parameter goes at the end. The processor, the editor, the
// tools and the tests all name parameters through this table.
namespace korvane::param
{
struct Parameter
{
    const char* id;
    float defaultValue; // plain value: a choice's index, 0 or 1 for a switch
};

inline constexpr Parameter threshold   { "threshold",   -24.0f };
inline constexpr Parameter open        { "open",         80.0f };
inline constexpr Parameter hpf         { "hpf",          30.0f };
inline constexpr Parameter sensitivity { "sensitivity",  50.0f };
inline constexpr Parameter depth       { "depth",       100.0f };
inline constexpr Parameter retrigger   { "retrigger",    70.0f };
inline constexpr Parameter release     { "release",      20.0f };
inline constexpr Parameter output      { "output",        0.0f };
inline constexpr Parameter tail        { "tail",          0.0f };
inline constexpr Parameter target      { "target",        0.0f };
inline constexpr Parameter listen      { "listen",        0.0f };
inline constexpr Parameter bypass      { "bypass",        0.0f };
inline constexpr Parameter key         { "key",           0.0f }; // "Internal"
inline constexpr Parameter lpf         { "lpf",       20000.0f }; // the top of the range: out of the chain
inline constexpr Parameter keylisten   { "keylisten",     0.0f };
inline constexpr Parameter note        { "note",         38.0f }; // General MIDI's acoustic snare
inline constexpr Parameter midi        { "midi",          0.0f }; // "Off": nothing new in a host's MIDI routing
inline constexpr Parameter trigger     { "trigger",       0.0f }; // "Audio"
inline constexpr Parameter live        { "live",          0.0f }; // "Off": the look-ahead and its latency

inline constexpr Parameter all[] { threshold, open, hpf, sensitivity, depth, retrigger,
                              release, output, tail, target, listen, bypass,
                              key, lpf, keylisten, note, midi, trigger, live };

// "lpf" at the top of its range takes the low-pass out of the detector.
inline constexpr float lpfOff = 20000.0f;
} // namespace korvane::param
