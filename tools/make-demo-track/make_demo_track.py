#!/usr/bin/env python3
"""Builds a short snare-mic track for the gate demo from Hydrogen drum-kit samples.

The track sounds like a close snare microphone in a full kit: backbeats, ghost
notes in between, and the kick and hi-hat leaking in at a lower level (the kick
dull, the hats thin), over a faint room hiss. That leakage is what a drum gate
is for. With --bottom it also writes the matching snare-bottom microphone: the
same strokes, brighter with the wires, and only faint bleed, which is what a
gate's key input is for. Python 3 standard library only; the output is
deterministic.
"""

import argparse
import array
import math
import os
import random
import struct
import sys
import wave

SNARE = "PearlSnare-{}.wav"
KICK = "PearlKick-{}.wav"
HAT = "SabianHatClosed-{}.wav"
LAYERS = ("Softest", "Soft", "Med", "Hard", "Hardest")


def read_mono(path):
    """Samples of a PCM WAV as floats in -1..1, channels averaged, and its rate."""
    with wave.open(path, "rb") as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(w.getnframes())
    if width == 2:
        values = array.array("h", raw)
        if sys.byteorder != "little":
            values.byteswap()
        scale = 1.0 / 32768.0
    elif width == 3:
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3)]
        scale = 1.0 / 8388608.0
    else:
        raise SystemExit(f"make-demo-track: {path}: {8 * width}-bit samples are not supported")
    mono = [sum(values[i:i + channels]) * scale / channels for i in range(0, len(values), channels)]
    return mono, rate


def read_kit_sample(kit, name, tool):
    """A sample of the kit folder, as read_mono reads it; a missing one ends the tool with one line."""
    path = os.path.join(kit, name)
    if not os.path.isfile(path):
        raise SystemExit(f"{tool}: missing sample {path}")
    return read_mono(path)


def one_pole_low_pass(samples, cutoff, rate):
    c = 1.0 - math.exp(-2.0 * math.pi * cutoff / rate)
    out, state = [], 0.0
    for x in samples:
        state += c * (x - state)
        out.append(state)
    return out


def one_pole_high_pass(samples, cutoff, rate):
    low = one_pole_low_pass(samples, cutoff, rate)
    return [x - l for x, l in zip(samples, low)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kit", required=True, help="folder of the Hydrogen kit 'The Black Pearl 1.0'")
    parser.add_argument("--out", required=True, help="stereo 24-bit WAV to write")
    parser.add_argument("--bpm", type=float, default=92.0)
    parser.add_argument("--bars", type=int, default=8)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--cues", help="also write the time and kind of every hit, and where its sample's audio "
                                       "starts, one per line")
    parser.add_argument("--hat-gain", type=float, default=1.0,
                        help="level of the hi-hat bleed on the top microphone, relative to the usual")
    parser.add_argument("--bottom", help="also write the snare-bottom microphone (stereo 24-bit WAV)")
    parser.add_argument("--level-db", type=float, default=-1.0, help="where the loudest sample peaks, in dBFS")
    args = parser.parse_args()

    def load(pattern, layer):
        return read_kit_sample(args.kit, pattern.format(layer), "make-demo-track")

    snare, rate = {}, None
    for layer in LAYERS:
        snare[layer], rate = load(SNARE, layer)
    # What leaks into a snare mic: the kick without its click, the hats without
    # their body. Filtered once per layer, then placed like the snare hits.
    kick = {layer: one_pole_low_pass(load(KICK, layer)[0], 600.0, rate) for layer in ("Med", "Hard")}
    hat = {layer: one_pole_high_pass(load(HAT, layer)[0], 700.0, rate) for layer in ("Soft", "Med")}

    rng = random.Random(args.seed)
    step = 60.0 / args.bpm / 4.0  # sixteenth notes
    length = int((args.bars * 16 * step + 1.5) * rate)
    left = [0.0] * length
    right = [0.0] * length
    bottom = [0.0] * length

    # Under the drum the wires ring brighter and the rest of the kit is far off.
    BOTTOM_GAIN = {"snare": 1.0, "ghost": 1.0, "kick": 0.08, "hat": 0.04}
    bright = {}

    cues = []

    audio_start = audio_starts()

    def place(sample, seconds, gain, pan, kind):
        """Adds a hit at the given time; pan -1 left .. +1 right, constant power."""
        start = int(seconds * rate)
        cues.append((seconds, kind, (start + audio_start(sample)) / rate))
        angle = (pan + 1.0) * math.pi / 4.0
        top_gain = gain * (args.hat_gain if kind == "hat" else 1.0)
        gl, gr = top_gain * math.cos(angle), top_gain * math.sin(angle)
        end = min(length, start + len(sample))
        for i in range(start, end):
            x = sample[i - start]
            left[i] += gl * x
            right[i] += gr * x
        if args.bottom:
            if kind in ("snare", "ghost"):
                if id(sample) not in bright:
                    bright[id(sample)] = one_pole_high_pass(sample, 300.0, rate)
                sample = bright[id(sample)]
            g = gain * BOTTOM_GAIN[kind]
            for i in range(start, end):
                bottom[i] += g * sample[i - start]

    def humanise():
        return rng.gauss(0.0, 0.003)

    # Ghost-note figures between the backbeats, varied per bar.
    ghost_figures = [(3, 7, 10, 15), (2, 7, 9, 14), (3, 6, 11, 15), (1, 7, 10, 13, 15)]
    kick_figures = [(0, 8, 10), (0, 6, 8), (0, 8, 11), (0, 3, 8, 10)]

    for bar in range(args.bars):
        bar_start = 0.5 + bar * 16 * step
        for s in (4, 12):
            layer = "Hardest" if rng.random() < 0.3 else "Hard"
            place(snare[layer], bar_start + s * step + humanise(), rng.uniform(0.85, 0.95), 0.05, "snare")
        for s in ghost_figures[bar % len(ghost_figures)]:
            layer = rng.choice(("Softest", "Softest", "Soft"))
            place(snare[layer], bar_start + s * step + humanise(), rng.uniform(0.25, 0.35), 0.05, "ghost")
        for s in kick_figures[bar % len(kick_figures)]:
            place(kick[rng.choice(("Med", "Hard"))], bar_start + s * step + humanise(), rng.uniform(0.14, 0.18), -0.05,
                  "kick")
        for s in range(0, 16, 2):
            accent = 1.0 if s % 4 == 0 else 0.7
            place(hat["Med" if s % 4 == 0 else "Soft"], bar_start + s * step + humanise(),
                  accent * rng.uniform(0.04, 0.06), -0.35, "hat")

    # Room hiss around -66 dBFS.
    for i in range(length):
        left[i] += rng.gauss(0.0, 0.0005)
        right[i] += rng.gauss(0.0, 0.0005)

    write_stereo(args.out, left, right, rate, args.level_db)
    if args.bottom:
        # Its own hiss, drawn from its own generator so the top track stays as it was.
        hiss = random.Random(args.seed + 1)
        bottom = [x + hiss.gauss(0.0, 0.0005) for x in bottom]
        write_stereo(args.bottom, bottom, bottom, rate, args.level_db)
    if args.cues:
        with open(args.cues, "w") as f:
            for seconds, kind, starts in sorted(cues):
                f.write(f"{seconds:.4f} {kind} {starts:.6f}\n")
    print(f"make-demo-track: wrote {args.out} ({length / rate:.1f} s, {rate} Hz, stereo, 24-bit)")
    if args.bottom:
        print(f"make-demo-track: wrote {args.bottom} (the snare-bottom microphone)")


def audio_starts():
    """Where a sample's own audio starts (its first value within 40 dB of its
    peak), as a function that remembers each sample it was asked about."""
    known = {}

    def audio_start(sample):
        if id(sample) not in known:
            floor = 0.01 * max(abs(x) for x in sample)
            known[id(sample)] = next(i for i, x in enumerate(sample) if abs(x) >= floor)
        return known[id(sample)]

    return audio_start


def write_wav24(path, channels, norm, rate):
    """A 24-bit WAV of the channels (lists of equal length) scaled by norm, written whole or not at all."""
    frames = bytearray()
    for frame in zip(*channels):
        for x in frame:
            v = max(-8388608, min(8388607, int(round(x * norm * 8388608.0))))
            frames += struct.pack("<i", v)[:3]

    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".part"
    with wave.open(temporary, "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(3)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
    os.replace(temporary, path)


def write_stereo(path, left, right, rate, peak_db=-1.0):
    """A stereo 24-bit WAV whose loudest sample peaks at peak_db dBFS."""
    peak = max(max(map(abs, left)), max(map(abs, right)))
    write_wav24(path, (left, right), 10 ** (peak_db / 20.0) / peak, rate)


if __name__ == "__main__":
    main()
