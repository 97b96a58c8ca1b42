#!/usr/bin/python3
"""Draws the binaural circle recorded by scripts/demo_recordings.sh: the left and right levels of the
recording over time, above the direction of the voice as the call script moved it, so that the turn
from the right (right louder) through the back to the left (left louder) can be seen.

The call script gives the directions: after its play step, each set_source_position holds until the
next, for the wait_ms steps between them. The recording gives the time line: the voice sounds from the
first block above the floor to the last, and the script's steps are spread over that time (each wait
of the engine host takes a little longer than it says, and the recording is the clock that counts).

Usage: plot_binaural_circle.py CALL_SCRIPT.jsonl RECORDING.wav PICTURE.png
"""
import json
import math
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

BLOCK_S = 0.02          # one level point per 20 ms
SOUNDING_DBFS = -50.0   # the first block above this is where the voice starts
FLOOR_DBFS = -90.0


def read_stereo(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            sys.exit(f"{path}: expected 16-bit stereo")
        rate = w.getframerate()
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    return rate, frames.reshape(-1, 2)


def levels_dbfs(frames, rate):
    block = int(rate * BLOCK_S)
    count = len(frames) // block
    blocks = frames[: count * block].reshape(count, block, 2)
    rms = np.sqrt(np.mean(blocks ** 2, axis=1))
    return np.arange(count) * BLOCK_S, 20 * np.log10(np.maximum(rms, 10 ** (FLOOR_DBFS / 20)))


def directions(script_path):
    """(seconds after play, azimuth in degrees: 0 ahead, +90 right, -90 left, +-180 behind)."""
    steps, playing, t = [], False, 0.0
    with open(script_path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            step = json.loads(line)
            if step.get("method") == "play":
                playing = True
                x, _, z = step["args"][1]["Vector3"]
                steps.append((t, math.degrees(math.atan2(x, -z))))
            elif playing and step.get("method") == "set_source_position":
                x, _, z = step["args"][1]["Vector3"]
                steps.append((t, math.degrees(math.atan2(x, -z))))
            elif playing and "wait_ms" in step:
                t += step["wait_ms"] / 1000.0
            elif playing and step.get("method") == "stop":
                steps.append((t, None))
                break
    return steps


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    script_path, wav_path, png_path = sys.argv[1:]
    rate, frames = read_stereo(wav_path)
    times, db = levels_dbfs(frames, rate)
    sounding = np.nonzero(db.max(axis=1) > SOUNDING_DBFS)[0]
    if len(sounding) == 0:
        sys.exit(f"{wav_path}: nothing was heard")
    start = times[sounding[0]]
    steps = directions(script_path)
    stretch = (times[sounding[-1]] + BLOCK_S - start) / steps[-1][0]
    steps = [(t * stretch, a) for t, a in steps]

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(10, 6), height_ratios=[3, 2])
    top.plot(times - start, db[:, 0], label="left ear", color="tab:blue")
    top.plot(times - start, db[:, 1], label="right ear", color="tab:red")
    top.set_ylabel("level (dBFS, 20 ms RMS)")
    top.set_ylim(max(FLOOR_DBFS, db[sounding].min() - 10), 0)
    top.legend(loc="lower left")
    top.grid(alpha=0.3)
    top.set_title("SteamAudioBackend: a voice circling the listener, recorded from the sound server")

    held = [(t, a) for t, a in steps if a is not None]
    end = steps[-1][0]
    xs, ys = [], []
    for i, (t, a) in enumerate(held):
        until = held[i + 1][0] if i + 1 < len(held) else end
        xs += [t, until]
        ys += [a, a]
    bottom.plot(xs, ys, color="black")
    bottom.set_ylabel("direction of the voice (deg)")
    bottom.set_yticks([-180, -90, 0, 90, 180], ["behind", "left", "ahead", "right", "behind"])
    bottom.set_xlabel("seconds after the voice started")
    bottom.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png_path, dpi=100)


if __name__ == "__main__":
    main()
