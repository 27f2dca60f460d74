#!/usr/bin/python3
"""An independent log-mel computation for the engine's front-end test.

Usage: log_mel_reference.py SAMPLES.f32 N_MELS FILTERS_OUT.f32 MEL_OUT.f32

Builds the Slaney filter bank from the mel formulas and the spectrogram with
numpy's real FFT, and writes both as little-endian 32-bit floats.
"""
import sys

import numpy as np


def hz_from_mel(m):
    # Slaney: linear below 1000 Hz (200/3 Hz per mel), logarithmic above.
    f_sp = 200.0 / 3
    min_log_mel = 1000.0 / f_sp
    log_step = np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, 1000.0 * np.exp(log_step * (m - min_log_mel)), f_sp * m)


def mel_from_hz(f):
    f_sp = 200.0 / 3
    min_log_mel = 1000.0 / f_sp
    log_step = np.log(6.4) / 27.0
    return np.log(f / 1000.0) / log_step + min_log_mel if f >= 1000.0 else f / f_sp


def filter_bank(n_mels):
    fft_freqs = np.linspace(0, 8000, 201)
    hz = hz_from_mel(np.linspace(0, mel_from_hz(8000.0), n_mels + 2))
    bank = np.zeros((n_mels, 201))
    for k in range(n_mels):
        lower = (fft_freqs - hz[k]) / (hz[k + 1] - hz[k])
        upper = (hz[k + 2] - fft_freqs) / (hz[k + 2] - hz[k + 1])
        bank[k] = np.maximum(0, np.minimum(lower, upper)) * 2.0 / (hz[k + 2] - hz[k])
    return bank.astype(np.float32)


def log_mel(samples, bank):
    frames = len(samples) // 160
    if frames == 0:
        frames = 1500
    frames = -(-frames // 1500) * 1500 + 1500
    padded = np.zeros(160 * frames + 400)
    padded[: len(samples)] = samples
    window = np.hanning(401)[:-1]  # periodic Hann
    spectra = np.empty((frames, 201))
    for i in range(frames):
        spectrum = np.fft.rfft(padded[160 * i : 160 * i + 400] * window)
        power = np.abs(spectrum) ** 2
        power[1:200] *= 2  # the mirrored half of the spectrum
        spectra[i] = power
    mel = bank.astype(np.float64) @ spectra.T
    mel = np.log10(np.maximum(mel, 1e-10))
    mel = np.maximum(mel, mel.max() - 8.0) / 4.0 + 1.0
    return mel.astype(np.float32)


def main():
    samples = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    bank = filter_bank(int(sys.argv[2]))
    bank.astype("<f4").tofile(sys.argv[3])
    log_mel(samples, bank).astype("<f4").tofile(sys.argv[4])


main()
