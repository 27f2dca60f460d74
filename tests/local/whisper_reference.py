#!/usr/bin/python3
"""An independent Whisper forward pass in numpy, for the engine's numerics test.

Usage: whisper_reference.py MODEL_DIR MEL.f32 FRAMES TOKENS FEATURES_OUT.f32 HIDDEN_OUT.f32

Reads config.json and model.safetensors, runs the encoder on the spectrogram
(bands × frames) and the decoder on the comma-separated tokens, and writes the
encoder output and the decoder's final hidden states as 32-bit floats.
"""
import json
import math
import struct
import sys

import numpy as np


def read_safetensors(path):
    data = open(path, "rb").read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + n])
    out = {}
    for name, t in header.items():
        if name == "__metadata__":
            continue
        b, e = t["data_offsets"]
        out[name] = np.frombuffer(data[8 + n + b : 8 + n + e], dtype="<f4").reshape(t["shape"]).astype(np.float64)
    return out


def layer_norm(x, w, p):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w[p + ".weight"] + w[p + ".bias"]


gelu = np.vectorize(lambda v: 0.5 * v * (1 + math.erf(v / math.sqrt(2))))


def conv(x, weight, bias, stride):
    # x: channels × length; kernel 3, padding 1
    padded = np.pad(x, ((0, 0), (1, 1)))
    length = (x.shape[1] + stride - 1) // stride
    cols = np.stack([padded[:, k : k + stride * length : stride] for k in range(3)], axis=1)  # ch × 3 × len
    return np.einsum("ock,ckt->ot", weight, cols) + bias[:, None]


def attention(w, p, x, source, heads, causal, half_kv=False):
    q = x @ w[p + ".q_proj.weight"].T + w[p + ".q_proj.bias"]
    k = source @ w[p + ".k_proj.weight"].T
    v = source @ w[p + ".v_proj.weight"].T + w[p + ".v_proj.bias"]
    if half_kv:
        # The engine keeps the cross-attention keys and values in half precision.
        k = k.astype(np.float16).astype(np.float64)
        v = v.astype(np.float16).astype(np.float64)
    d = q.shape[1]
    hd = d // heads
    out = np.zeros_like(q)
    for h in range(heads):
        s = q[:, h * hd : (h + 1) * hd] @ k[:, h * hd : (h + 1) * hd].T / math.sqrt(hd)
        if causal:
            s = s + np.triu(np.full(s.shape, -np.inf), 1)
        s = np.exp(s - s.max(-1, keepdims=True))
        s /= s.sum(-1, keepdims=True)
        out[:, h * hd : (h + 1) * hd] = s @ v[:, h * hd : (h + 1) * hd]
    return out @ w[p + ".out_proj.weight"].T + w[p + ".out_proj.bias"]


def mlp(w, p, x):
    h = gelu(layer_norm(x, w, p + "final_layer_norm") @ w[p + "fc1.weight"].T + w[p + "fc1.bias"])
    return h @ w[p + "fc2.weight"].T + w[p + "fc2.bias"]


def main():
    model_dir, mel_path, frames, tokens, features_out, hidden_out = sys.argv[1:7]
    cfg = json.load(open(model_dir + "/config.json"))
    w = read_safetensors(model_dir + "/model.safetensors")
    mel = np.fromfile(mel_path, dtype="<f4").astype(np.float64).reshape(cfg["num_mel_bins"], int(frames))
    x = gelu(conv(mel, w["model.encoder.conv1.weight"], w["model.encoder.conv1.bias"], 1))
    x = gelu(conv(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"], 2)).T
    x = x + w["model.encoder.embed_positions.weight"][: x.shape[0]]
    for i in range(cfg["encoder_layers"]):
        p = "model.encoder.layers.%d." % i
        h = layer_norm(x, w, p + "self_attn_layer_norm")
        x = x + attention(w, p + "self_attn", h, h, cfg["encoder_attention_heads"], False)
        x = x + mlp(w, p, x)
    features = layer_norm(x, w, "model.encoder.layer_norm")

    ids = [int(t) for t in tokens.split(",")]
    y = w["model.decoder.embed_tokens.weight"][ids] + w["model.decoder.embed_positions.weight"][: len(ids)]
    for i in range(cfg["decoder_layers"]):
        p = "model.decoder.layers.%d." % i
        h = layer_norm(y, w, p + "self_attn_layer_norm")
        y = y + attention(w, p + "self_attn", h, h, cfg["decoder_attention_heads"], True)
        h = layer_norm(y, w, p + "encoder_attn_layer_norm")
        y = y + attention(w, p + "encoder_attn", h, features, cfg["decoder_attention_heads"], False, True)
        y = y + mlp(w, p, y)
    hidden = layer_norm(y, w, "model.decoder.layer_norm")
    features.astype("<f4").tofile(features_out)
    hidden.astype("<f4").tofile(hidden_out)


main()
