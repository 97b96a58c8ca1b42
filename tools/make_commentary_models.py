#!/usr/bin/python3
"""Writes the four small commentary voice models that the tests and the demo open, and a table of
noise values worked out here, independently of the extension, for the tests to compare against.

The noise table holds each build's answers (the x86-64 and the i386 build seed differently).

The models keep the real voice's tensor names, element types and ranks, but their arithmetic is
simple enough to predict by hand:
  duration_predictor: duration = [sum(style_dp) * sum(text_mask)]        (seconds)
  text_encoder:       text_emb = float(text_ids) + sum(style_ttl)        (shape [1, N])
  vector_estimator:   denoised_latent = noisy_latent + sum(text_emb) * (current_step + 1) / total_step
  vocoder:            wav_tts = latent [1, C, L] read frame by frame: sample l * C + c = latent[c, l]
So after `steps` passes every latent value has grown by sum(text_emb) * (steps + 1) / 2, and with
latent_dim equal to base_chunk_size the vocoder gives exactly one chunk of samples per latent frame.

Usage: make_commentary_models.py OUTPUT_FOLDER
"""
import json
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

IR_VERSION = 8
OPSET = 17
FLOAT = TensorProto.FLOAT
INT64 = TensorProto.INT64


def tensor(name, element, shape):
    return helper.make_tensor_value_info(name, element, shape)


def save(folder, file_name, nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, file_name.split(".")[0], inputs, outputs, list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="quillmere make_commentary_models")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, file_name))


def constant(name, values, element=FLOAT):
    return helper.make_tensor(name, element, [len(values)], values)


def duration_predictor(folder):
    save(folder, "duration_predictor.onnx",
         [helper.make_node("ReduceSum", ["style_dp"], ["dp_sum"], keepdims=0),
          helper.make_node("ReduceSum", ["text_mask"], ["mask_sum"], keepdims=0),
          helper.make_node("Mul", ["dp_sum", "mask_sum"], ["seconds"]),
          helper.make_node("Reshape", ["seconds", "one_value"], ["duration"])],
         [tensor("text_ids", INT64, [1, "N"]), tensor("style_dp", FLOAT, [1, "S", "D"]),
          tensor("text_mask", FLOAT, [1, 1, "N"])],
         [tensor("duration", FLOAT, [1])],
         [constant("one_value", [1], INT64)])


def text_encoder(folder):
    save(folder, "text_encoder.onnx",
         [helper.make_node("Cast", ["text_ids"], ["ids"], to=FLOAT),
          helper.make_node("ReduceSum", ["style_ttl"], ["ttl_sum"], keepdims=0),
          helper.make_node("Add", ["ids", "ttl_sum"], ["text_emb"])],
         [tensor("text_ids", INT64, [1, "N"]), tensor("style_ttl", FLOAT, [1, "S", "T"]),
          tensor("text_mask", FLOAT, [1, 1, "N"])],
         [tensor("text_emb", FLOAT, [1, "N"])])


def vector_estimator(folder):
    save(folder, "vector_estimator.onnx",
         [helper.make_node("ReduceSum", ["text_emb"], ["emb_sum"], keepdims=0),
          helper.make_node("Add", ["current_step", "one"], ["pass_number"]),
          helper.make_node("Div", ["pass_number", "total_step"], ["share"]),
          helper.make_node("Mul", ["emb_sum", "share"], ["step"]),
          helper.make_node("Add", ["noisy_latent", "step"], ["denoised_latent"])],
         [tensor("noisy_latent", FLOAT, [1, "C", "L"]), tensor("text_emb", FLOAT, [1, "N"]),
          tensor("style_ttl", FLOAT, [1, "S", "T"]), tensor("text_mask", FLOAT, [1, 1, "N"]),
          tensor("latent_mask", FLOAT, [1, 1, "L"]), tensor("total_step", FLOAT, [1]),
          tensor("current_step", FLOAT, [1])],
         [tensor("denoised_latent", FLOAT, [1, "C", "L"])],
         [constant("one", [1.0])])


def vocoder(folder):
    save(folder, "vocoder.onnx",
         [helper.make_node("Transpose", ["latent"], ["frames"], perm=[0, 2, 1]),
          helper.make_node("Reshape", ["frames", "flat"], ["wav_tts"])],
         [tensor("latent", FLOAT, [1, "C", "L"])],
         [tensor("wav_tts", FLOAT, [1, None])],
         [constant("flat", [1, -1], INT64)])


# ---- the noise, worked out here without the extension's code ----

def fnv1a(data, bits):
    basis, prime = {64: (14695981039346656037, 1099511628211), 32: (2166136261, 16777619)}[bits]
    h = basis
    for b in data:
        h = ((h ^ b) * prime) % (1 << bits)
    return h


def mt19937(seed):
    state = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        prev = state[-1]
        state.append((1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF)
    index = 624
    while True:
        if index == 624:
            for i in range(624):
                y = (state[i] & 0x80000000) | (state[(i + 1) % 624] & 0x7FFFFFFF)
                state[i] = state[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            index = 0
        y = state[index]
        index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        yield y


f32 = np.float32


def uniform_to_v(u):
    return f32(2) * (f32(u) * f32(2.0 ** -32)) - f32(1)


def polar_pair(u1, u2):
    """The normal pair for one draw of two words, or None when the pair is rejected."""
    v1, v2 = uniform_to_v(u1), uniform_to_v(u2)
    s = v1 * v1 + v2 * v2
    if not (s < f32(1) and v1 != 0 and v2 != 0):
        return None
    if s > f32(0.0001):
        lam = f32(math.log(float(s)))
    else:
        e = math.frexp(float(max(abs(v1), abs(v2))))[1] - 1
        v1, v2 = f32(math.ldexp(float(v1), -e)), f32(math.ldexp(float(v2), -e))
        s = v1 * v1 + v2 * v2
        lam = f32(math.log(float(s))) + f32(e) * f32(1.3862944)
    f = np.sqrt((lam * f32(-2)) / s)
    return f * v1, f * v2


def noise(seed, count):
    words = mt19937(seed)
    out = []
    while len(out) < count:
        pair = None
        while pair is None:
            pair = polar_pair(next(words), next(words))
        out.extend(pair)
    return out[:count]


def bits(x):
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])


# The seed of each build, by its word size: the x86-64 build takes the low 32 bits of the 64-bit
# hash, the i386 build the 32-bit hash, so the two draw different noise for the same line.
SEEDS = {
    "64": lambda data: fnv1a(data, 64) & 0xFFFFFFFF,
    "32": lambda data: fnv1a(data, 32),
}


def known_answers():
    lines = []
    for voice, text in [("M1", "Four runs!"), ("F2", "He's out, caught at slip."), ("", ""),
                        ("Commentator", "Caf\u00e9 au lait")]:
        data = voice.encode() + b"|" + text.encode()
        builds = {}
        for word_bits, seed_of in SEEDS.items():
            seed = seed_of(data)
            builds[word_bits] = {"seed": seed, "noise_bits": [bits(v) for v in noise(seed, 11)]}
        lines.append({"voice": voice, "text": text, "fnv1a_64": str(fnv1a(data, 64)),
                      "fnv1a_32": fnv1a(data, 32), "builds": builds})
    pairs = []
    # Ordinary draws, a rejected one (S >= 1), a V of exactly 0, and two tiny ones that take the
    # rescaled branch for S at or below 0.0001.
    for u1, u2 in [(0x9E3779B9, 0x7F4A7C15), (0x40000000, 0xC0000000), (0x00000000, 0xFFFFFFFF),
                   (0x80000000, 0x12345678), (0x80000400, 0x7FFFF800), (0x80100000, 0x80080000),
                   (0x80000001, 0x80000003)]:
        pair = polar_pair(u1, u2)
        pairs.append({"u1": u1, "u2": u2, "accepted": pair is not None,
                      "bits": [bits(v) for v in pair] if pair else []})
    return {"requests": lines, "pairs": pairs}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    duration_predictor(folder)
    text_encoder(folder)
    vector_estimator(folder)
    vocoder(folder)
    with open(os.path.join(folder, "noise_known_answers.json"), "w") as out:
        json.dump(known_answers(), out, indent=1)


if __name__ == "__main__":
    main()
