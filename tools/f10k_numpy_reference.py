#!/usr/bin/python3
"""A plain single-threaded numpy (and scipy.fft, when present) implementation of the MW 10 kHz (f10k)
measurement of a 16-bit raw I/Q recording ("iq_" name, one channel), for
comparing CPU time with the import engine (bench/import_cpu_bench.cpp runs it
when /usr/bin/python3 has numpy; CI does not need it).

Lines of 7.5 s, 15 measurements of N = rate / 50 frames per line, spaced
frames_per_line // 16 apart; each a Blackman-windowed FFT, centred, whose
magnitudes are square roots of summed squares. Per
10 kHz channel: the mean over the line of the largest magnitude within +-1 bin
of the channel centre (signal) and of the smallest 1 kHz maximum within
+-3 kHz (noise), in dB with the engine's scale 2 / N.

It does the engine's work per line (the same reads, transforms and
reductions) but places the measurements from the file start, so its levels
of noise-only channels are not the document's: it is a reference for CPU
time, not for results.

usage: f10k_numpy_reference.py RECORDING RATE_HZ CENTRE_HZ [--numpy-fft]
Prints the lines measured and the CPU seconds they took. --numpy-fft takes
numpy's (double) transform even where scipy is installed.
"""
import sys
import time

import numpy as np

try:
    # single precision when scipy is there (numpy's transform is double only)
    from scipy import fft as transforms
except ImportError:
    transforms = np.fft

LINE_S = 7.5
PER_LINE = 15
RESOLUTION_HZ = 50
FIRST_KHZ, LAST_KHZ = 500, 1710
HALF_PEAK = 1
NOISE_KHZ = 3


def lines(path, rate, centre, transforms):
    n = rate // RESOLUTION_HZ
    k = 1000 // RESOLUTION_HZ  # bins per kHz
    data = np.memmap(path, dtype="<i2", mode="r")
    frames = data.size // 2
    per_line = int(rate * LINE_S)
    spacing = per_line // (PER_LINE + 1)
    # alternate signs centre the spectrum (N is even), as np.fft.fftshift would
    window = (np.blackman(n) * np.where(np.arange(n) % 2, -1.0, 1.0)).astype(np.float32)
    start_hz = centre - rate // 2
    khz = np.arange(FIRST_KHZ, LAST_KHZ + 1, 10)
    centres = (khz * 1000 - start_hz) // RESOLUTION_HZ
    cell_khz = np.arange(FIRST_KHZ - 5, LAST_KHZ + 6)
    cell_first = (cell_khz * 1000 - start_hz) // RESOLUTION_HZ
    scale = 2.0 / n
    noise_cells = np.clip(5 + (khz - FIRST_KHZ)[:, None] + np.arange(-NOISE_KHZ, NOISE_KHZ + 1), 0, cell_khz.size - 1)
    for line in range(frames // per_line):
        signal = np.zeros(khz.size)
        noise = np.zeros(khz.size)
        for m in range(PER_LINE):
            first = line * per_line + spacing * m
            iq = data[2 * first:2 * (first + n)].astype(np.float32) * np.float32(1 / 32768)
            y = transforms.fft(iq.view(np.complex64) * window)
            x = np.sqrt(y.real * y.real + y.imag * y.imag)
            peaks = x[centres - HALF_PEAK]
            for o in range(-HALF_PEAK + 1, HALF_PEAK + 1):
                peaks = np.maximum(peaks, x[centres + o])
            cells = x[cell_first[0]:cell_first[-1] + k].reshape(-1, k).max(axis=1)
            floor = cells[noise_cells].min(axis=1)
            signal += peaks / PER_LINE
            noise += floor / PER_LINE
        yield (np.round(20 * np.log10(np.maximum(signal * scale, 2.0 ** -126)), 1),
               np.round(20 * np.log10(np.maximum(noise * scale, 2.0 ** -126)), 1))


def main():
    path, rate, centre = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    chosen = np.fft if "--numpy-fft" in sys.argv[4:] else transforms
    t0 = time.process_time()
    result = list(lines(path, rate, centre, chosen))
    cpu = time.process_time() - t0
    print(f"lines {len(result)} cpu_s {cpu:.3f} ms_per_line {cpu * 1e3 / max(len(result), 1):.2f}")


if __name__ == "__main__":
    main()
