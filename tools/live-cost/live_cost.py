#!/usr/bin/env python3
"""What Live costs: the level each stroke loses in its first 2 ms against the look-ahead render.

Makes the demo's snare track (tools/make-demo-track), renders it with the
demo's settings twice with korvane-render, once with the look-ahead and once
with --live, both aligned with the input as a host aligns them, and prints, over
the snare strokes and ghost notes, the median and the worst loss in dB: the
RMS of the first 2 ms from each stroke's onset in the look-ahead render over
the same in the live render. A stroke that the live gate took only after the
window lost all of it, which is counted apart.

Usage: tools/live-cost/live_cost.py BUILD_DIR [--window-ms 2] [--keep DIR]
"""

import argparse
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KIT = "/usr/share/hydrogen/data/drumkits/The Black Pearl 1.0"
# scripts/demo.sh's settings for this track.
DEMO_SETTINGS = ["--threshold", "-26 dB", "--hpf", "250 Hz", "--open", "110 ms", "--release", "60 ms",
                 "--depth", "100%", "--tail", "on"]


def read_wav(path):
    """The samples of a PCM or float WAV as one list per channel, and its rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:  # extensible: the sub-format's first two bytes are the tag
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    if fmt is None or frames is None:
        raise ValueError(f"{path}: no format or no data")
    tag, channels, rate, bits = fmt
    width = bits // 8
    count = len(frames) // (width * channels)
    if tag == 3 and bits == 32:
        values = struct.unpack_from(f"<{count * channels}f", frames)
    elif tag == 1 and bits in (16, 24, 32):
        scale = float(1 << (bits - 1))
        if bits == 24:
            values = [int.from_bytes(frames[i:i + 3], "little", signed=True) / scale
                      for i in range(0, count * channels * 3, 3)]
        else:
            code = "h" if bits == 16 else "i"
            values = [v / scale for v in struct.unpack_from(f"<{count * channels}{code}", frames)]
    else:
        raise ValueError(f"{path}: format {tag} at {bits} bits is not read here")
    return [list(values[c::channels]) for c in range(channels)], rate


def rms(channels, start, length):
    total = 0.0
    for channel in channels:
        total += sum(x * x for x in channel[start:start + length])
    return math.sqrt(total / (length * len(channels)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the CMake tree holding korvane-render")
    parser.add_argument("--window-ms", type=float, default=2.0)
    parser.add_argument("--keep", help="write the track and both renders into this folder")
    args = parser.parse_args()

    render = os.path.join(os.path.abspath(args.build), "tools", "korvane-render", "korvane-render")
    if not os.access(render, os.X_OK):
        sys.exit(f"live-cost: no korvane-render in {args.build}")

    work = args.keep or tempfile.mkdtemp(prefix="korvane-live-cost-")
    os.makedirs(work, exist_ok=True)
    track = os.path.join(work, "snare-with-bleed.wav")
    cues = os.path.join(work, "snare-with-bleed.cues.txt")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make-demo-track", "make_demo_track.py"),
                    "--kit", KIT, "--out", track, "--cues", cues], check=True, stdout=subprocess.DEVNULL)

    renders = {}
    for name, extra in (("look-ahead", []), ("live", ["--live"])):
        out = os.path.join(work, f"snare-{name}.wav")
        subprocess.run([render, track, out, "--float"] + DEMO_SETTINGS + extra, check=True, stdout=subprocess.DEVNULL)
        renders[name] = read_wav(out)

    (ahead, rate), (live, _) = renders["look-ahead"], renders["live"]
    window = int(round(args.window_ms * 0.001 * rate))
    losses = {"snare": [], "ghost": []}
    silent = {"snare": 0, "ghost": 0}  # strokes the live gate let nothing through in the window
    with open(cues) as f:
        for line in f:
            _, kind, starts = line.split()
            if kind not in losses:
                continue
            onset = int(round(float(starts) * rate))
            kept, lost = rms(ahead, onset, window), rms(live, onset, window)
            losses[kind].append(math.inf if lost == 0.0 else 20.0 * math.log10(kept / lost))
            silent[kind] += lost == 0.0

    every = losses["snare"] + losses["ghost"]
    if not every:
        sys.exit("live-cost: no strokes in the cues")

    def text(values):
        finite = [v for v in values if v != math.inf]
        median = statistics.median(values)
        return (("all" if median == math.inf else f"{median:.1f} dB") + " median, "
                + (f"{max(finite):.1f} dB" if finite else "none") + " worst that kept something")

    print(f"window: the first {args.window_ms:g} ms of each stroke, live against the look-ahead render")
    print(f"all strokes ({len(every)}): {text(every)}; "
          f"{silent['snare'] + silent['ghost']} lost the whole window")
    for kind in ("snare", "ghost"):
        if losses[kind]:
            print(f"{kind} ({len(losses[kind])}): {text(losses[kind])}; {silent[kind]} lost the whole window")

if __name__ == "__main__":
    main()
