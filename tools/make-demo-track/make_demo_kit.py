#!/usr/bin/env python3
"""Writes a multi-mic drum recording for kit-mode tests and the demo.

One close microphone per drum (kick, snare, hi-hat and two toms), each hearing
the whole kit: every other drum arrives later and quieter by the distance
between them (1 to 3 ms later, 6 to 30 dB down), and duller (a one-pole
low-pass that closes with distance). The pattern has soft tom strokes that are
quieter on their own mic than the snare's bleed there, and snare ghost notes
quieter than the hi-hat's bleed on the snare mic: no single threshold gates
those stems. Each stem's true strokes are written beside it.

Writes into --out: STEM.wav (mono 24-bit) and STEM.strokes.csv for every stem,
and kit.txt with the level and delay of every drum on every mic. Python 3
standard library only; the output is deterministic for a seed.
"""

import argparse
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo_track import audio_starts, one_pole_low_pass, read_kit_sample, write_wav24  # noqa: E402

STEMS = ("kick", "snare", "hat", "tom1", "tom2")

# Two sets of kit pieces from Debian's "The Black Pearl 1.0".
PIECES = {
    "a": {"kick": "PearlKick", "snare": "PearlSnare", "hat": "SabianHatClosed",
          "tom1": "PearlTom1", "tom2": "PearlTomFloor"},
    "b": {"kick": "PearlKick", "snare": "PearlSnareRimshot", "hat": "SabianHatChoke",
          "tom1": "PearlTom2", "tom2": "PearlTom1"},
}
LAYERS = ("Softest", "Soft", "Med", "Hard", "Hardest")

# Where the drums stand, seen from above, in metres: the snare between the
# hi-hat and the rack tom, the floor tom to the right, the kick in front.
POSITIONS = {"kick": (0.0, -0.30), "snare": (-0.25, 0.05), "hat": (-0.50, 0.15),
             "tom1": (0.05, 0.25), "tom2": (0.45, 0.05)}

# Samples are cut here with a short fade: a stroke's ring beyond it is far
# below the bleed, and the generator stays quick.
MAX_SAMPLE_SECONDS = 1.2


def distances():
    pairs = {}
    for a in STEMS:
        for b in STEMS:
            if a != b:
                (xa, ya), (xb, yb) = POSITIONS[a], POSITIONS[b]
                pairs[(a, b)] = math.hypot(xa - xb, ya - yb)
    return pairs


def bleed_table(bleed_offset_db, delay_scale):
    """(level dB, delay ms, low-pass Hz) of drum a on mic b, linear in distance
    from (6 dB, 1 ms) for the nearest pair to (30 dB, 3 ms) for the farthest."""
    d = distances()
    near, far = min(d.values()), max(d.values())
    table = {}
    for pair, dist in d.items():
        x = (dist - near) / (far - near)
        down = 6.0 + 24.0 * x - bleed_offset_db
        delay = (1.0 + 2.0 * x) * delay_scale
        cutoff = 6000.0 - 4500.0 * x
        table[pair] = (down, delay, cutoff)
    return table


def fade(samples, rate):
    n = min(len(samples), int(MAX_SAMPLE_SECONDS * rate))
    out = samples[:n]
    ramp = int(0.05 * rate)
    for i in range(max(0, n - ramp), n):
        out[i] *= (n - i) / ramp
    return out


def main():
    audio_start = audio_starts()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kit", required=True, help="folder of the Hydrogen kit 'The Black Pearl 1.0'")
    parser.add_argument("--out", required=True, help="folder to write the stems into")
    parser.add_argument("--pieces", choices=sorted(PIECES), default="a")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--bars", type=int, default=4)
    parser.add_argument("--bpm", type=float, default=100.0)
    parser.add_argument("--bleed-db", type=float, default=0.0, help="every bleed this many dB louder")
    parser.add_argument("--delay-scale", type=float, default=1.0, help="every bleed delay times this")
    parser.add_argument("--hot", action="append", default=[], metavar="STEM:DB",
                        help="one stem's microphone this many dB hotter")
    parser.add_argument("--flam", action="store_true", help="add a snare and rack-tom flam 3 ms apart")
    parser.add_argument("--unison", action="store_true", help="add a snare and floor tom on the same sample")
    args = parser.parse_args()

    pieces = PIECES[args.pieces]
    rate = None
    samples = {}
    for stem in STEMS:
        samples[stem] = {}
        for layer in LAYERS:
            name = f"{pieces[stem]}-{layer}.wav"
            x, r = read_kit_sample(args.kit, name, "make-demo-kit")
            if rate is not None and r != rate:
                raise SystemExit(f"make-demo-kit: {os.path.join(args.kit, name)} runs at {r} Hz, the others at {rate} Hz")
            rate = r
            samples[stem][layer] = fade(x, rate)

    hot = {}
    for item in args.hot:
        stem, _, db = item.partition(":")
        if stem not in STEMS:
            raise SystemExit(f"make-demo-kit: --hot names no stem: {item}")
        hot[stem] = float(db)

    table = bleed_table(args.bleed_db, args.delay_scale)
    # Each drum's sample as every other mic hears it: duller, once per layer.
    heard = {}
    for (a, b), (_, _, cutoff) in table.items():
        for layer in LAYERS:
            heard[(a, b, layer)] = one_pole_low_pass(samples[a][layer], cutoff, rate)

    rng = random.Random(args.seed)
    step = 60.0 / args.bpm / 4.0  # sixteenth notes
    length = int((args.bars * 16 * step + 1.5) * rate)
    mics = {stem: [0.0] * length for stem in STEMS}
    strokes = {stem: [] for stem in STEMS}

    def add(mic, sample, start, gain):
        end = min(length, start + len(sample))
        if start >= end:
            return
        track = mics[mic]
        track[start:end] = [a + gain * b for a, b in zip(track[start:end], sample)]

    def strike(drum, layer, seconds, gain, kind):
        start = int(round(seconds * rate))
        sample = samples[drum][layer]
        strokes[drum].append((start + audio_start(sample), gain, kind))
        add(drum, sample, start, gain)
        for mic in STEMS:
            if mic != drum:
                down, delay, _ = table[(drum, mic)]
                add(mic, heard[(drum, mic, layer)], start + int(round(delay * 0.001 * rate)),
                    gain * 10 ** (-down / 20.0))

    # The drummer's timing drifts for the whole kit at each sixteenth; the
    # limbs struck together spread by a little more than a millisecond.
    drift = {}

    def at(bar_start, s):
        key = (bar_start, s)
        if key not in drift:
            drift[key] = rng.gauss(0.0, 0.004)
        return bar_start + s * step + drift[key] + rng.gauss(0.0, 0.0006)

    ghost_figures = [(3, 7, 10, 15), (2, 7, 9, 14), (3, 6, 11, 15), (1, 7, 10, 13, 15)]
    kick_figures = [(0, 8, 10), (0, 6, 8), (0, 8, 11), (0, 3, 8, 10)]
    # Tom strokes off the snare's backbeats; the soft ones are the quiet fills.
    tom_figures = [((6, "tom1", 1.0), (14, "tom2", 1.0)), ((9, "tom1", 0.08), (13, "tom2", 0.08)),
                   ((2, "tom2", 0.1), (10, "tom1", 1.0)), ((5, "tom1", 0.07), (15, "tom2", 1.0))]

    for bar in range(args.bars):
        bar_start = 0.5 + bar * 16 * step
        for s in (4, 12):
            strike("snare", rng.choice(("Hard", "Hardest")), at(bar_start, s),
                   rng.uniform(0.85, 0.95), "stroke")
        for s in ghost_figures[bar % len(ghost_figures)]:
            strike("snare", rng.choice(("Softest", "Soft")), at(bar_start, s),
                   rng.uniform(0.05, 0.08), "ghost")
        for s in kick_figures[bar % len(kick_figures)]:
            strike("kick", rng.choice(("Med", "Hard")), at(bar_start, s),
                   rng.uniform(0.8, 0.95), "stroke")
        for s in range(0, 16, 2):
            accent = 1.0 if s % 4 == 0 else 0.7
            strike("hat", "Med" if s % 4 == 0 else "Soft", at(bar_start, s),
                   accent * rng.uniform(0.8, 0.95), "stroke")
        for s, tom, level in tom_figures[bar % len(tom_figures)]:
            soft = level < 0.5
            strike(tom, "Softest" if soft else rng.choice(("Hard", "Hardest")), at(bar_start, s),
                   level * rng.uniform(0.9, 1.0), "soft" if soft else "stroke")

    # The hard cases: placed after the pattern, in a bar of their own.
    extra = 0.5 + args.bars * 16 * step
    if args.flam:
        strike("snare", "Hard", extra, 0.9, "flam")
        strike("tom1", "Hard", extra + 0.003, 0.9, "flam")
    if args.unison:
        strike("snare", "Hard", extra + 0.5, 0.9, "unison")
        strike("tom2", "Hard", extra + 0.5, 0.9, "unison")
    if args.flam or args.unison:
        length = int((extra + 1.5) * rate)

    # Each mic's own hiss, about -76 dBFS before the preamp.
    for stem in STEMS:
        hiss = random.Random(args.seed * 100 + STEMS.index(stem))
        track = mics[stem]
        track.extend([0.0] * (length - len(track)))
        del track[length:]
        gain = 10 ** (hot.get(stem, 0.0) / 20.0)
        mics[stem] = [gain * (x + hiss.gauss(0.0, 0.00015)) for x in track]

    # One gain for the whole kit, its loudest sample at -1 dBFS: the stems keep
    # their levels relative to each other.
    peak = max(max(map(abs, track)) for track in mics.values())
    norm = 10 ** (-1.0 / 20.0) / peak
    os.makedirs(args.out, exist_ok=True)
    for stem in STEMS:
        write_mono(os.path.join(args.out, stem + ".wav"), mics[stem], norm, rate)
        write_strokes(os.path.join(args.out, stem + ".strokes.csv"), strokes[stem], rate)
    with open(os.path.join(args.out, "kit.txt"), "w") as f:
        f.write("drum mic level_db delay_ms lowpass_hz\n")
        for (a, b), (down, delay, cutoff) in sorted(table.items()):
            f.write(f"{a} {b} {-down:.1f} {delay:.2f} {cutoff:.0f}\n")
    print(f"make-demo-kit: wrote {len(STEMS)} stems into {args.out} ({length / rate:.1f} s, {rate} Hz)")


def write_strokes(path, strokes, rate):
    """One line per stroke: where its sample's own audio starts, its gain and kind."""
    with open(path, "w") as f:
        f.write("onset_s,onset_sample,gain,kind\n")
        for start, gain, kind in sorted(strokes):
            f.write(f"{start / rate:.6f},{start},{gain:.4f},{kind}\n")


def write_mono(path, samples, norm, rate):
    write_wav24(path, (samples,), norm, rate)


if __name__ == "__main__":
    main()
