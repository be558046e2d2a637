#!/usr/bin/env python3
"""Builds kick, tom, side-stick, hi-hat and cowbell microphone tracks from Hydrogen drum-kit samples.

The demo's snare track has siblings here, made the same way: each close
microphone hears its own drum, played at several strengths, and the rest of the
kit leaking in lower and duller (the snare loudest of it, as it sits nearest),
over a faint room hiss. The toms play fills every other bar, as toms do, so most
of their track is bleed. The side-stick track is a snare microphone in a
cross-stick groove: rim clicks on the backbeat, the kick and hats leaking in.
The hi-hat keeps eighths, opening on the "and" of two and closed by the foot on
three, every other bar, and the ride (off this microphone) in the bars between;
the cowbell plays in those bars between. --level-db sets where the loudest sample peaks, so that
the same performance can be made hotter or quieter. Python 3 standard library
only; the output is deterministic.
"""

import argparse
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo_track import audio_starts, one_pole_high_pass, one_pole_low_pass, read_kit_sample, write_stereo  # noqa: E402

DRUMS = {
    # drum: (its sample, the bleed on its microphone as (kind, sample, gain, low-pass Hz))
    "kick": ("PearlKick-{}.wav", (("snare", "PearlSnare-{}.wav", 0.05, 2500.0),
                                  ("hat", "SabianHatClosed-{}.wav", 0.015, 4000.0),
                                  ("tom", "PearlTom1-{}.wav", 0.04, 2500.0))),
    "rack-tom": ("PearlTom1-{}.wav", (("snare", "PearlSnare-{}.wav", 0.07, 4000.0),
                                      ("kick", "PearlKick-{}.wav", 0.05, 800.0),
                                      ("hat", "SabianHatClosed-{}.wav", 0.03, 6000.0))),
    "floor-tom": ("PearlTomFloor-{}.wav", (("snare", "PearlSnare-{}.wav", 0.06, 3500.0),
                                           ("kick", "PearlKick-{}.wav", 0.06, 700.0),
                                           ("hat", "SabianHatClosed-{}.wav", 0.02, 6000.0))),
    # the snare microphone hears the kick and hats as on the demo's snare track
    "side-stick": ("PearlSideStick-{}.wav", (("kick", "PearlKick-{}.wav", 0.15, 1500.0),
                                             ("hat", "SabianHatClosed-{}.wav", 0.05, 6000.0))),
    # above the snare, the hat microphone hears it brighter than the toms' do
    "hi-hat": ("SabianHatClosed-{}.wav", (("snare", "PearlSnare-{}.wav", 0.08, 6000.0),
                                          ("kick", "PearlKick-{}.wav", 0.04, 800.0))),
    "cowbell": ("Cowbell-{}.wav", (("snare", "PearlSnare-{}.wav", 0.06, 4000.0),
                                   ("kick", "PearlKick-{}.wav", 0.05, 800.0),
                                   ("hat", "SabianHatClosed-{}.wav", 0.03, 6000.0))),
}
OPEN_HAT = "SabianHatOpen-{}.wav"
LAYERS = ("Soft", "Med", "Hard", "Hardest")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kit", required=True, help="folder of the Hydrogen kit 'The Black Pearl 1.0'")
    parser.add_argument("--drum", required=True, choices=sorted(DRUMS))
    parser.add_argument("--out", required=True, help="stereo 24-bit WAV to write")
    parser.add_argument("--cues", help="also write the time and kind of every hit, and where its sample's audio "
                                       "starts, one per line")
    parser.add_argument("--level-db", type=float, default=-1.0, help="where the loudest sample peaks, in dBFS")
    parser.add_argument("--bpm", type=float, default=100.0)
    parser.add_argument("--bars", type=int, default=8)
    parser.add_argument("--seed", type=int, default=11)
    args = parser.parse_args()

    def load(pattern, layer):
        return read_kit_sample(args.kit, pattern.format(layer), "make-drum-tracks")

    own_pattern, bleeds = DRUMS[args.drum]
    own, rate = {}, None
    for layer in LAYERS:
        own[layer], rate = load(own_pattern, layer)
    opened = {layer: load(OPEN_HAT, layer)[0] for layer in LAYERS} if args.drum == "hi-hat" else {}
    leaked = {}
    for kind, pattern, gain, cutoff in bleeds:
        leaked[kind] = (gain, {layer: one_pole_low_pass(load(pattern, layer)[0], cutoff, rate)
                               for layer in ("Med", "Hard")})
    if "hat" in leaked:  # a hat heard from afar keeps its sizzle, not its body
        gain, layers = leaked["hat"]
        leaked["hat"] = (gain, {k: one_pole_high_pass(v, 700.0, rate) for k, v in layers.items()})

    rng = random.Random(args.seed)
    step = 60.0 / args.bpm / 4.0  # sixteenth notes
    length = int((args.bars * 16 * step + 1.5) * rate)
    left = [0.0] * length
    right = [0.0] * length
    cues = []
    audio_start = audio_starts()

    def place(sample, seconds, gain, pan, kind, choked_at=None):
        """choked_at: where a foot closes an open hat, over 10 ms."""
        start = int(seconds * rate)
        cues.append((seconds, kind, (start + audio_start(sample)) / rate))
        angle = (pan + 1.0) * math.pi / 4.0
        gl, gr = gain * math.cos(angle), gain * math.sin(angle)
        end = min(length, start + len(sample))
        choke, fade = (int(choked_at * rate), int(0.010 * rate)) if choked_at is not None else (end, 1)
        for i in range(start, min(end, choke + fade)):
            g = 1.0 if i < choke else 1.0 - (i - choke) / fade
            left[i] += g * gl * sample[i - start]
            right[i] += g * gr * sample[i - start]

    def humanise():
        return rng.gauss(0.0, 0.003)

    def stroke(seconds, strength, samples=own, choked_at=None, kind="hit"):
        """The microphone's own drum: strength 0 (soft) to 1 (hardest)."""
        layer = LAYERS[min(len(LAYERS) - 1, int(strength * len(LAYERS)))]
        place(samples[layer], seconds + humanise(), 0.55 + 0.4 * strength + rng.uniform(-0.03, 0.03), 0.0, kind,
              choked_at)

    def bleed(kind, seconds):
        if kind in leaked:
            gain, layers = leaked[kind]
            place(layers[rng.choice(("Med", "Hard"))], seconds + humanise(), gain * rng.uniform(0.85, 1.15), 0.1,
                  kind)

    kick_figures = [(0, 8, 10), (0, 6, 8), (0, 8, 11), (0, 3, 8, 10)]
    fills = [(8, 9, 10, 11), (12, 13, 14, 15), (4, 6, 10, 12, 14), (8, 10, 11, 13, 14)]
    toms = args.drum in ("rack-tom", "floor-tom")
    for bar in range(args.bars):
        bar_start = 0.5 + bar * 16 * step
        kicks = kick_figures[bar % len(kick_figures)]
        fill = fills[(bar // 2) % len(fills)] if bar % 2 == 1 and args.drum in ("kick", "rack-tom", "floor-tom") else ()
        for s in kicks:
            t = bar_start + s * step
            if args.drum == "kick":
                stroke(t, rng.choice((0.3, 0.6, 0.8, 0.95)))
            else:
                bleed("kick", t)
        for s in (4, 12):
            t = bar_start + s * step
            if args.drum == "side-stick":
                stroke(t, rng.choice((0.2, 0.5, 0.7, 0.9)))
            elif s not in fill:
                bleed("snare", t)
        hats_here = args.drum != "hi-hat" or bar % 2 == 0
        for s in range(0, 16, 2) if hats_here else ():
            t = bar_start + s * step
            if args.drum != "hi-hat":
                bleed("hat", t)
            elif s == 6:
                stroke(t, 0.8, opened, choked_at=t + 2 * step, kind="open")
            else:
                stroke(t, (0.9, 0.3, 0.6, 0.3)[(s // 2) % 4])
        if args.drum == "cowbell" and bar % 2 == 1:
            for i, s in enumerate((0, 4, 8, 12, 14)):
                stroke(bar_start + s * step, (0.9, 0.4, 0.7, 0.2, 0.5)[i])
        for i, s in enumerate(fill):
            t = bar_start + s * step
            if args.drum == "kick":
                bleed("tom", t)
            elif toms:
                stroke(t, (0.2, 0.5, 0.7, 0.9, 0.95)[i % 5])

    for i in range(length):  # room hiss around -66 dBFS
        left[i] += rng.gauss(0.0, 0.0005)
        right[i] += rng.gauss(0.0, 0.0005)

    write_stereo(args.out, left, right, rate, args.level_db)
    if args.cues:
        with open(args.cues, "w") as f:
            for seconds, kind, starts in sorted(cues):
                f.write(f"{seconds:.4f} {kind} {starts:.6f}\n")
    print(f"make-drum-tracks: wrote {args.out} ({args.drum}, {length / rate:.1f} s, peak {args.level_db:g} dBFS)")


if __name__ == "__main__":
    main()
