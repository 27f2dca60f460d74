#!/usr/bin/python3
"""Writes a Whisper model in the published layout (config.json,
tokenizer.json, model.safetensors with F32 tensors) as a whisper.cpp ggml
file, for the engine's reference test and benchmark.

Usage: to_ggml.py MODEL_DIR OUT.bin [--filters FILTERS.f32]

The matrices are stored in half precision, as whisper.cpp's published files
are (vectors, convolution biases and position embeddings stay single): its
CPU convolution takes half-precision kernels only, so a single-precision file
does not run. FILTERS.f32 holds the n_mels x 201 mel filter bank
whisper.cpp's own front end uses (zeros when left out).
"""
import json
import struct
import sys
from pathlib import Path

import numpy as np

LAYER_NAMES = {
    "self_attn.q_proj": "attn.query",
    "self_attn.k_proj": "attn.key",
    "self_attn.v_proj": "attn.value",
    "self_attn.out_proj": "attn.out",
    "self_attn_layer_norm": "attn_ln",
    "encoder_attn.q_proj": "cross_attn.query",
    "encoder_attn.k_proj": "cross_attn.key",
    "encoder_attn.v_proj": "cross_attn.value",
    "encoder_attn.out_proj": "cross_attn.out",
    "encoder_attn_layer_norm": "cross_attn_ln",
    "fc1": "mlp.0",
    "fc2": "mlp.2",
    "final_layer_norm": "mlp_ln",
}
OTHER_NAMES = {
    "encoder.layer_norm": "encoder.ln_post",
    "decoder.layer_norm": "decoder.ln",
    "encoder.embed_positions.weight": "encoder.positional_embedding",
    "decoder.embed_positions.weight": "decoder.positional_embedding",
    "decoder.embed_tokens.weight": "decoder.token_embedding.weight",
}
SINGLE = {"encoder.conv1.bias", "encoder.conv2.bias", "encoder.positional_embedding", "decoder.positional_embedding"}


def ggml_name(name):
    parts = name.split(".")[1:]  # without "model."
    if parts[1] == "layers":
        return ".".join([parts[0], "blocks", parts[2], LAYER_NAMES[".".join(parts[3:-1])], parts[-1]])
    joined = ".".join(parts)
    for old, new in OTHER_NAMES.items():
        if joined.startswith(old):
            return new + joined[len(old):]
    return joined


def byte_decoder():
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    chars = {b: chr(b) for b in printable}
    extra = 0
    for b in range(256):
        if b not in chars:
            chars[b] = chr(256 + extra)
            extra += 1
    return {c: b for b, c in chars.items()}


def read_safetensors(path):
    blob = path.read_bytes()
    size = struct.unpack("<Q", blob[:8])[0]
    header = json.loads(blob[8:8 + size])
    header.pop("__metadata__", None)
    base = 8 + size
    for name, info in header.items():
        start, end = info["data_offsets"]
        yield name, np.frombuffer(blob[base + start:base + end], dtype="<f4").reshape(info["shape"])


def main():
    model_dir, out_path = Path(sys.argv[1]), Path(sys.argv[2])
    config = json.loads((model_dir / "config.json").read_text())
    vocab = json.loads((model_dir / "tokenizer.json").read_text())["model"]["vocab"]
    n_mels = config["num_mel_bins"]
    if "--filters" in sys.argv:
        filters = np.fromfile(sys.argv[sys.argv.index("--filters") + 1], dtype="<f4").reshape(n_mels, 201)
    else:
        filters = np.zeros((n_mels, 201), dtype="<f4")

    with open(out_path, "wb") as out:
        out.write(struct.pack("<i", 0x67676D6C))
        for key in ("vocab_size", "max_source_positions", "d_model", "encoder_attention_heads", "encoder_layers",
                    "max_target_positions", "d_model", "decoder_attention_heads", "decoder_layers", "num_mel_bins"):
            out.write(struct.pack("<i", config[key]))
        out.write(struct.pack("<i", 1))  # half-precision matrices
        out.write(struct.pack("<ii", n_mels, 201))
        out.write(filters.astype("<f4").tobytes())

        decoder = byte_decoder()
        tokens = sorted(vocab.items(), key=lambda item: item[1])
        out.write(struct.pack("<i", len(tokens)))
        for text, _ in tokens:
            raw = bytes(decoder[c] for c in text) if all(c in decoder for c in text) else text.encode()
            out.write(struct.pack("<i", len(raw)))
            out.write(raw)

        for name, data in read_safetensors(model_dir / "model.safetensors"):
            name = ggml_name(name)
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                data = data.reshape(data.shape[0], 1)
            half = data.ndim >= 2 and name not in SINGLE
            data = data.astype("<f2" if half else "<f4")
            encoded = name.encode()
            out.write(struct.pack("<iii", data.ndim, len(encoded), 1 if half else 0))
            for dim in reversed(data.shape):
                out.write(struct.pack("<i", dim))
            out.write(encoded)
            out.write(data.tobytes())


if __name__ == "__main__":
    main()
