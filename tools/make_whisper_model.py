#!/usr/bin/env python3
"""Writes a tiny whisper model in the legacy ggml file layout: real shapes for one encoder and one
decoder layer of width 64, random weights. It loads and transcribes (producing meaningless tokens),
which is all the recognition paths need; it is never a trained model.

usage: make_whisper_model.py OUTPUT [--seed N]
"""
import argparse
import struct

import numpy as np

MAGIC = 0x67676D6C
N_VOCAB = 51864          # the English-only vocabulary size
N_AUDIO_CTX = 1500       # 30 s of 10 ms frames after the stride-2 convolution
N_TEXT_CTX = 448
N_MELS = 80
N_FFT_BINS = 201
N_STATE = 64
N_HEAD = 1
N_LAYER = 1
FTYPE_F16 = 1
F32, F16 = 0, 1
SPACE_TOKEN = 220          # where the real vocabulary keeps " "
WORD_TOKEN = 1             # " w1", the one word the decoder says
EOT_TOKEN = 50256          # end of text in the English-only vocabulary; the special tokens follow it


def write_tensor(out, name, shape, kind, rng, values=None):
    """shape is given outermost first (as numpy holds it); the file lists dims innermost first."""
    if values is None:
        values = rng.standard_normal(shape) * 0.05
    data = np.asarray(values).reshape(shape).astype(np.float16 if kind == F16 else np.float32)
    encoded = name.encode()
    out.write(struct.pack("<iii", len(shape), len(encoded), kind))
    out.write(struct.pack("<" + "i" * len(shape), *reversed(shape)))
    out.write(encoded)
    out.write(data.tobytes())


def attention(prefix, n, rng, out, silent=False):
    for part in ("query", "key", "value", "out"):
        mute = silent and part == "out"
        write_tensor(out, f"{prefix}.{part}.weight", (n, n), F16, rng, np.zeros((n, n)) if mute else None)
        if part != "key":
            write_tensor(out, f"{prefix}.{part}.bias", (n,), F32, rng, np.zeros(n) if mute else None)


def layer_norm(name, n, rng, out):
    write_tensor(out, f"{name}.weight", (n,), F32, rng)
    write_tensor(out, f"{name}.bias", (n,), F32, rng)


def mlp(prefix, n, rng, out, silent=False):
    layer_norm(f"{prefix}.mlp_ln", n, rng, out)
    write_tensor(out, f"{prefix}.mlp.0.weight", (4 * n, n), F16, rng)
    write_tensor(out, f"{prefix}.mlp.0.bias", (4 * n,), F32, rng)
    write_tensor(out, f"{prefix}.mlp.2.weight", (n, 4 * n), F16, rng, np.zeros((n, 4 * n)) if silent else None)
    write_tensor(out, f"{prefix}.mlp.2.bias", (n,), F32, rng, np.zeros(n) if silent else None)


def token_embedding(n, rng):
    """Tied input and output embedding of a decoder whose blocks add nothing: the next token is the one
    whose row best matches the previous token's row. After any special token (the prompt) that is
    WORD_TOKEN, after WORD_TOKEN it is the end of text, so every transcription is one short word and
    ends at once instead of running to the context limit."""
    u = np.where(np.arange(n) % 2 == 0, 1.0, -1.0)            # zero mean
    v = 2.0 * np.where(np.arange(n) % 4 < 2, 1.0, -1.0)       # zero mean, orthogonal to u, |v|^2 = 4|u|^2
    rows = rng.standard_normal((N_VOCAB, n)) * 0.01
    rows[EOT_TOKEN:] = u
    rows[EOT_TOKEN] = 3.0 * v
    rows[WORD_TOKEN] = 2.0 * u + v
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    n = N_STATE
    with open(args.output, "wb") as out:
        out.write(struct.pack("<I", MAGIC))
        out.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, n, N_HEAD, N_LAYER, N_TEXT_CTX, n, N_HEAD, N_LAYER,
                              N_MELS, FTYPE_F16))
        out.write(struct.pack("<ii", N_MELS, N_FFT_BINS))
        out.write(np.abs(rng.standard_normal((N_MELS, N_FFT_BINS)) * 0.01).astype(np.float32).tobytes())
        # A few plain words, and the single space whisper looks up when it suppresses blank starts;
        # whisper names the rest of the vocabulary itself.
        words = [b" " if i == SPACE_TOKEN else f" w{i}".encode() for i in range(256)]
        out.write(struct.pack("<i", len(words)))
        for w in words:
            out.write(struct.pack("<i", len(w)))
            out.write(w)

        write_tensor(out, "encoder.positional_embedding", (N_AUDIO_CTX, n), F32, rng)
        write_tensor(out, "encoder.conv1.weight", (n, N_MELS, 3), F16, rng)
        write_tensor(out, "encoder.conv1.bias", (n, 1), F32, rng)
        write_tensor(out, "encoder.conv2.weight", (n, n, 3), F16, rng)
        write_tensor(out, "encoder.conv2.bias", (n, 1), F32, rng)
        layer_norm("encoder.ln_post", n, rng, out)
        for i in range(N_LAYER):
            block = f"encoder.blocks.{i}"
            mlp(block, n, rng, out)
            layer_norm(f"{block}.attn_ln", n, rng, out)
            attention(f"{block}.attn", n, rng, out)

        write_tensor(out, "decoder.positional_embedding", (N_TEXT_CTX, n), F32, rng, np.zeros((N_TEXT_CTX, n)))
        write_tensor(out, "decoder.token_embedding.weight", (N_VOCAB, n), F16, rng, token_embedding(n, rng))
        write_tensor(out, "decoder.ln.weight", (n,), F32, rng, np.ones(n))
        write_tensor(out, "decoder.ln.bias", (n,), F32, rng, np.zeros(n))
        for i in range(N_LAYER):
            block = f"decoder.blocks.{i}"
            mlp(block, n, rng, out, silent=True)
            layer_norm(f"{block}.attn_ln", n, rng, out)
            attention(f"{block}.attn", n, rng, out, silent=True)
            layer_norm(f"{block}.cross_attn_ln", n, rng, out)
            attention(f"{block}.cross_attn", n, rng, out, silent=True)


if __name__ == "__main__":
    main()
