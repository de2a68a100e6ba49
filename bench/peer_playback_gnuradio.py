#!/usr/bin/python3
# The peer of ostrela-play in bench/peer_playback: a plain GNU Radio 3.10
# flowgraph for one demodulator family on a headerless 16-bit I/Q recording,
# run as fast as it goes, writing 16-bit WAV audio. Prints one JSON line with
# the flowgraph's wall and CPU seconds (all threads, from start to the end of
# the stream) and the seconds of audio written.
#
#   peer_playback_gnuradio.py --family am|ssb|cw|fm --rate HZ --offset HZ
#                             --seconds S --input FILE --output WAV [--stages 1|2]
#                             [--paced] [--device NAME]
#
# --paced plays the audio as a listener hears it: a throttle at the audio rate,
# 50 ms of audio a call (the output stage's block, a sound device's period),
# then a null sink; nothing is written, the audio seconds are those the sink
# took. --device NAME plays it on that ALSA device instead (GNU Radio's audio
# sink, which the device paces; implies --paced).
# One stage: a decimating frequency-translating FIR straight to the IF rate.
# Two stages: the translating FIR to about 250 kHz first (a short filter,
# since only what would fold onto the channel has to go), then a decimating
# FIR to the IF rate. The benchmark takes the cheaper of the two.
import argparse
import json
import math
import resource
import time

from gnuradio import analog, audio, blocks, filter, gr
from gnuradio.filter import firdes

IF_RATE = {"am": 48000, "ssb": 48000, "cw": 48000, "fm": 240000}
AUDIO_RATE = {"am": 24000, "ssb": 24000, "cw": 24000, "fm": 48000}
# one-sided channel the first filter keeps, Hz
CHANNEL_HZ = {"am": 5000, "ssb": 5000, "cw": 2000, "fm": 80000}
CW_TONE_HZ = 700
FIRST_STAGE_HZ = 250000  # about where the two-stage flowgraph's first filter leaves


def first_decimation(rate, target):
    """The decimation of the tuning filter: the rate it leaves is the IF
    rate or a little above it by a ratio a small resampler finishes."""
    for d in range(max(1, rate // target), 0, -1):
        if rate % d or rate // d < target:
            continue
        r1 = rate // d
        g = math.gcd(target, r1)
        if r1 // g <= 25:
            return d
    return 1


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def first_stage_decimation(rate):
    """The first filter's decimation in two stages: the largest divisor of
    the rate that leaves at least FIRST_STAGE_HZ; 1 where the rate is near it."""
    for d in range(max(1, rate // FIRST_STAGE_HZ), 0, -1):
        if rate % d == 0 and rate // d >= FIRST_STAGE_HZ * 0.9:
            return d
    return 1


class Peer(gr.top_block):
    def __init__(self, family, rate, offset, seconds, path, out, stages=1, paced=False, device=None):
        gr.top_block.__init__(self, "peer_playback")
        if_rate, af_rate = IF_RATE[family], AUDIO_RATE[family]
        channel = CHANNEL_HZ[family]
        src = blocks.file_source(gr.sizeof_short, path, False)
        head = blocks.head(gr.sizeof_short, 2 * int(round(seconds * rate)))
        iq = blocks.interleaved_short_to_complex(False, False, 32768.0)
        chain = [src, head, iq]
        d0 = first_stage_decimation(rate) if stages == 2 else 1
        if d0 > 1:
            r0 = rate // d0
            # only what would fold onto the channel has to go
            wide = filter.freq_xlating_fir_filter_ccf(d0, firdes.low_pass(1.0, rate, channel, r0 - 2 * channel),
                                                      offset, rate)
            chain.append(wide)
            rate, offset = r0, 0
        d1 = first_decimation(rate, if_rate)
        r1 = rate // d1
        # stop band where nothing folds onto the channel
        transition = max(r1 - 2 * channel, r1 // 10)
        taps = firdes.low_pass(1.0, rate, channel, transition)
        chain.append(filter.freq_xlating_fir_filter_ccf(d1, taps, offset, rate) if offset else
                     filter.fir_filter_ccf(d1, taps))
        if r1 != if_rate:
            g = math.gcd(if_rate, r1)
            chain.append(filter.rational_resampler_ccc(if_rate // g, r1 // g))
        if family == "am":
            chain += [
                filter.fir_filter_ccf(1, firdes.low_pass(1.0, if_rate, 3500, 1000)),
                analog.am_demod_cf(if_rate, if_rate // af_rate, 3500, 4500),
                analog.agc2_ff(0.1, 0.001, 0.3, 1.0),
            ]
        elif family in ("ssb", "cw"):
            if family == "ssb":  # upper sideband, 10 to 3490 Hz
                detect = [filter.fir_filter_ccc(1, firdes.complex_band_pass(1.0, if_rate, 10, 3490, 300))]
            else:  # 500 Hz around the carrier, heard at the tone offset
                bfo = analog.sig_source_c(if_rate, analog.GR_COS_WAVE, CW_TONE_HZ, 1.0)
                mix = blocks.multiply_cc()
                self.connect(bfo, (mix, 1))
                detect = [filter.fir_filter_ccf(1, firdes.low_pass(1.0, if_rate, 250, 150)), mix]
            chain += detect + [
                blocks.complex_to_real(),
                filter.fir_filter_fff(if_rate // af_rate, firdes.low_pass(1.0, if_rate, 3500, 1000)),
                analog.agc2_ff(0.1, 0.001, 0.3, 1.0),
            ]
        else:
            chain.append(analog.wfm_rcv(if_rate, if_rate // af_rate))
            chain.append(blocks.multiply_const_ff(0.3))
        if device:
            self.sink = audio.sink(af_rate, device, True)
            chain.append(self.sink)
        elif paced:
            pace = blocks.throttle(gr.sizeof_float, af_rate)
            pace.set_max_noutput_items(af_rate // 20)
            self.sink = blocks.null_sink(gr.sizeof_float)
            chain += [pace, self.sink]
        else:
            self.sink = blocks.wavfile_sink(out, 1, af_rate, blocks.FORMAT_WAV, blocks.FORMAT_PCM_16, False)
            chain.append(self.sink)
        self.paced = paced or bool(device)
        self.connect(*chain)
        self.audio_rate = af_rate


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--family", choices=sorted(IF_RATE), required=True)
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--offset", type=float, required=True)
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--input", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--stages", type=int, choices=(1, 2), default=1)
    p.add_argument("--paced", action="store_true", help="play at the audio rate into a null sink")
    p.add_argument("--device", help="play on this ALSA device, at its pace")
    a = p.parse_args()
    tb = Peer(a.family, a.rate, a.offset, a.seconds, a.input, a.output, a.stages, a.paced, a.device)
    cpu0, wall0 = cpu_seconds(), time.monotonic()
    tb.start()
    tb.wait()
    wall, cpu = time.monotonic() - wall0, cpu_seconds() - cpu0
    if tb.paced:
        frames = tb.sink.nitems_read(0)
    else:
        tb.sink.close()
        frames = 0
        with open(a.output, "rb") as f:
            head = f.read(44)
            if len(head) == 44:
                frames = int.from_bytes(head[40:44], "little") // 2
    print(json.dumps({"wall_seconds": wall, "cpu_seconds": cpu, "audio_seconds": frames / tb.audio_rate}))


if __name__ == "__main__":
    main()
