#!/usr/bin/env bash
# Writes the seed corpus of the fuzz harnesses (committed; run again only to
# change it): tiny recordings of every kind from ostrela-synth, small texts,
# and the reproducers of earlier faults. Usage: make_corpus.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
synth=${1:-$here/../../build}/ostrela-synth
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Empties the corpus folder of harness $1 and makes it $out.
fresh() { out=$corpus/$1; rm -rf "$out"; mkdir -p "$out"; }

# recording_header: the file name on the first line, then the file.
fresh recording_header
i=0
for kind in "rcvr PCM_16 1" "auxi-xml PCM_16 1" "auxi164 PCM_24 1" "auxi72 PCM_16 2" "sdrpp FLOAT 1" \
            "sdrconnect PCM_16 1" "sdrsharp PCM_16 1" "linrad LINRAD_18 2" "linrad PCM_16 1" "gqrx FLOAT 1" \
            "iq PCM_U8 2" "ddc PCM_32 1" "rxw PCM_32 1" "p22 PCM_32 1" "rcvr PCM_16 1 --rf64"; do
  set -- $kind
  rm -rf "$work/rec" && mkdir "$work/rec"
  "$synth" --format "$1" --kind "$2" --channels "$3" ${4:-} --frames 8 --rate 250000 --tone 1000,0.5 --out "$work/rec" >/dev/null
  file=$(ls "$work/rec")
  { printf '%s\n' "$file"; cat "$work/rec/$file"; } > "$out/$(printf '%02d' $i)-$1"
  i=$((i + 1))
done
# A WAV of the recording header harness's form whose auxi chunk holds the
# XML given as a Python expression.
auxi_wav() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
xml = eval(sys.argv[2])
auxi = xml.encode('utf-16-le')
fmt = struct.pack('<HHIIHH', 1, 2, 48000, 48000 * 4, 4, 16)
data = bytes(32)
chunks = b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'auxi' + struct.pack('<I', len(auxi)) + auxi \
    + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'x.wav\n' + b'RIFF' + struct.pack('<I', 4 + len(chunks)) + b'WAVE' + chunks)
PY
}
# A date of 2000 dashes (the old pattern took cubic time).
auxi_wav "$out/reproducer-auxi-dashes" \
  "'<?xml version=\"1.0\"?>\\n<D RadioCenterFreq=\"1\" SampleRate=\"48000\" UTC=\"' + '-' * 2000 + '\" BitsPerSample=\"16\">'"
# Single quotes, entities and junk around the element.
auxi_wav "$out/auxi-xml-entities" \
  "'<?xml version=\"1.0\"?>\\n#junk <\\x01<SDR-XML-Root><Definition RadioCenterFreq=\\'6&#48;70000\\' ' \
   'SampleRate=\"48&#x30;00\" UTC=\\'29-06-2023&#32;19:22:33\\' Note=\"&lt;&quot;&amp;\" BitsPerSample=\"16\"/>' \
   '</SDR-XML-Root>\\n\\x00\\x00 more <junk'"

# Header facts out of range: SDR Console recordings dated in the year 5000
# and at the calendar's end (one ending inside it, one after it), a negative rate and a centre
# frequency of 2^63 - 1 Hz; a P22 file of rate index 36; an iq_ name whose
# rate passes 64 bits when multiplied.
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def console(name, utc, rate=48000, centre=1000000, frames=1000):
    xml = '<?xml version="1.0"?>\n<D RadioCenterFreq="%d" SampleRate="%d" UTC="%s" BitsPerSample="16">' % (centre, rate, utc)
    auxi = xml.encode('utf-16-le')
    fmt = struct.pack('<HHIIHH', 1, 2, 48000, 48000 * 4, 4, 16)
    data = bytes(4 * frames)
    chunks = b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'auxi' + struct.pack('<I', len(auxi)) + auxi \
        + b'data' + struct.pack('<I', len(data)) + data
    open(out + '/' + name, 'wb').write(b'x.wav\n' + b'RIFF' + struct.pack('<I', 4 + len(chunks)) + b'WAVE' + chunks)
console('reproducer-end-of-calendar', '31-12-9999 23:59:00')
console('reproducer-year-5000', '01-01-5000 12:00:00')
console('reproducer-ends-after-calendar', '31-12-9999 23:59:50', rate=50)
console('reproducer-negative-rate', '29-06-2023 19:22:33', rate=-48000)
console('reproducer-centre-2-63', '29-06-2023 19:22:33', centre=2**63 - 1)
p22 = bytearray(128 + 800)
p22[0:8] = b'P22REC01'
struct.pack_into('<I', p22, 8, 1710525600)
p22[48] = 1
struct.pack_into('<I', p22, 54, 36)
struct.pack_into('<d', p22, 58, 1000000.0)
open(out + '/reproducer-p22-rate-36', 'wb').write(b'r.p22\n' + bytes(p22))
open(out + '/reproducer-iq-rate-beyond', 'wb').write(b'iq_pcm16_sr9000000000000000000_dt20240315-180000z.raw\n' + bytes(800))
PY

# monitored_recording: the same recordings, in the same form.
fresh monitored_recording
cp "$corpus"/recording_header/[0-9]* "$out"/

# sample_readers: the same recordings, in the same form; the last bytes of
# each pick its reads.
fresh sample_readers
cp "$corpus"/recording_header/[0-9]* "$out"/

# live_preparation: the same recordings and the header facts out of range.
fresh live_preparation
cp "$corpus"/recording_header/[0-9]* "$corpus"/recording_header/reproducer-* "$out"/

# analysis_document: a small f10k document, and the 1e300 range that once filled the memory.
fresh analysis_document
doc() {
  cat <<JSON
{"id": "ostrela data file v1", "ostrela_version": 2434, "analysis_list": ["analysis_10k"],
 "general": {"import_path": "/nonexistent", "sampling_rate_hz": 2000000, "center_frequency_hz": 1000000,
  "num_iq_channels": 1, "iq_channel_selection": "a", "calibration_method": "OFF", "have_calibration": $3,
  "calibration_version": 3},
 "calibration": [{"date": "2024-03-15 18:00:00.000000", "deviation_absolute": 0.5, "deviation_linear": 0.1}],
 "file_list": [{"name": "a.wav", "date": "2024-03-15 18:00:00.000000", "num_frames": 2000},
  {"name": null, "date": "2024-03-15 18:00:01.000000", "num_frames": 0}],
 "analysis_10k": {"data": [{"date": "2024-03-15 18:00:00.500000", "new_block": false, "signal": [-90.5, NaN],
   "noise": [-120.0, -120.0], "carriers": [[[1.5, 20.0]], null]}],
  "khz_first": $1, "khz_last": $2, "carriers": true, "contrast_minimum": 4, "contrast_highlight": 18,
  "contrast_maximum": 24, "hidden_channels_khz": [540]}}
JSON
}
doc 530 540 false > "$out/f10k"
doc 530 540 true > "$out/f10k-calibration"
doc 1e300 1e300 false > "$out/reproducer-range-1e300"

# preferences_json: a preferences file with damaged values, JSON numbers.
fresh preferences_json
printf '%s' '{"gui": {"size": [1e300, NaN], "analysis_color_scheme": {"sc0_signal0": [Infinity, 1, 1]}}, "setup": {"max_threads": NaN, "autosave_overview_image": "yes"}, "update": {"next_check": "2024-3-5"}, "import": {"parameters": {"f10k": {"time_interval_ms": 0e59, "hidden_channels_10k_khz": [540, "x"]}}}}' > "$out/reproducer-damaged-values"
printf '%s' '{"setup": {"max_threads": 0e59}}' > "$out/reproducer-zero-exponent"
printf '%s' '{"setup": {"max_threads": "4"}}' > "$out/reproducer-text-limit"
printf '%s' '["a", "\ude00", {"\udfff": 1}]' > "$out/reproducer-lone-low-surrogate"
# Values that crashed the window at every start, or that no reader could use.
printf '%s' '{"player": {"prefetch_cushion_seconds": NaN}}' > "$out/reproducer-cushion-nan"
printf '%s' '{"player": {"sound_device_keep_open": 1}}' > "$out/reproducer-keep-open-number"
printf '%s' '{"player": {"balance": "x"}}' > "$out/reproducer-balance-text"
printf '%s' '{"player": {"fm_pre-emphasis": "abc"}}' > "$out/reproducer-deemphasis-text"
printf '%s' '{"interface": {"server_port": 1e300}}' > "$out/reproducer-server-port-huge"
printf '%s' '{"interface": {"server_port": NaN}}' > "$out/reproducer-server-port-nan"
printf '%s' '{"gui": {"log_tags_font_size": 1e300, "hover_font_size": -1e300, "log_tags_dim": 1e300}}' > "$out/reproducer-font-size-huge"
printf '%s' '{"gui": {"dpi_scaling": 5}, "update": {"next_check": "abc"}}' > "$out/reproducer-kinds-at-start"
printf '%s' '{"setup": {"max_threads": 1000000000000000000}, "gui": {"size": [1e309, 0E+400]}}' > "$out/reproducer-past-double-range"
printf '%s' '[0e59, -0e99, 0e300, 1e-400, 1.8e308, 18446744073709551616, -9223372036854775809, 2.2250738585072011e-308, -0, -0.0, "\ud83d\ude00\u00e9", {"a": [true, false, null]}]' > "$out/numbers-and-text"

# player_parameters: a store in the shared layout, damaged ones.
fresh player_parameters
printf '%s' '{"999.5": {"center": -1750, "bandwidth": 3480, "bandstops": [[100, 50]], "nce_settings": {"left": {"depth_db": 30}}}, "7123.4": {"cochannel": true, "x": NaN}}' > "$out/two-channels"
printf '%s' '{"1000.0": 3}' > "$out/entry-not-an-object"
printf '%s' '{"1000.0": {}, "1000.0": {"center": 1}}' > "$out/repeated-key"
printf '%s' '{"1000.0": {' > "$out/cut-off"
printf '%s' '{"1000.0": {"bandstops": [[100, Infinity]], "center": -1e400, "bandwidth": 3480}}' > "$out/reproducer-not-finite-kept"

# companion_file: a companion file the main window wrote, one of another
# program part's entries, damaged ones.
fresh companion_file
printf '%s' '{"selected_analysis": "analysis_10k", "selected_iq_channel_selection": "a", "analysis_list": [], "phasing_data": {}}' > "$out/selection"
printf '%s' '{"analysis_list": ["analysis_9k"], "phasing_data": {"531": {"phase": 1.5, "balance": "A"}}, "analysis_9k": {"bookmark_list": [531, 1440.5], "demodulator": null, "notebook": {"531": [{"date": "2024-03-15 18:00:00.000000", "text": "B\u00e4r"}]}}}' > "$out/entries-kept"
printf '%s' '{"selected_analysis": "analysis_10k", "analysis_list": ["analysis_10k"], "phasing_data": {"999": {"phase": 10, "balance": 0.5}}, "diversity_measurements": {"999": {"AUTO": {"date": "2024-01-02 03:04:05.000000", "phase": 1, "balance": "B"}}}, "cochannel_settings": {"999": {"restore_db": 6.0, "search_hz": 12.0}}, "analysis_10k": {"player_frequency": 999, "player_date": "2024-01-02 03:04:05.000000", "fsam_offset_list": {"999": 12.5}, "demodulator": "LSB"}}' > "$out/player-entries"
printf '%s' '{"selected_analysis": 3, "selected_iq_channel_selection": ["a"]}' > "$out/selection-not-text"
printf '%s' '[1, 2]' > "$out/not-an-object"
printf '%s' '{"selected_analysis": "analysis_' > "$out/cut-off"
printf '%s' '{"analysis_list": ["analysis_10k", "analysis_5k"], "phasing_data": {}, "analysis_10k": {"bookmark_list": [], "fsam_offset_list": {}, "demodulator": null, "contrast": [3, 15, 30], "hidden_channels_khz": [540], "carrierview_datastorage": {"k": {"time_begin": "2024-01-05 18:00:00.000000", "time_end": "2024-01-05 20:00:00.000000", "resolution_hz": 0.1, "diversity": {"file": "k.orcd"}, "date_list": ["2024-01-05 18:00:00.000000"]}}, "notebook": {"999": [{"date": "2024-01-05 18:00:00.5", "text": "a\nb"}], "1000.5": []}}}' > "$out/views-and-notes"
printf '%s' '{"analysis_list": ["a"], "a": {"carrierview_datastorage": {"k": {"time_begin": "9999-12-31 23:59:59.000000", "time_end": "live", "resolution_hz": 0.01, "date_list": ["9999-12-31 23:59:59.999999"]}}}}' > "$out/end-of-calendar"
printf '%s' '{"analysis_list": ["a"], "a": {"notebook": {"999": [{"date": "2024-01-05", "text": ""}]}}}' > "$out/note-date-short"
# A selection naming one of the file's own keys: a record stored for it once
# went into the file as an analysis the next load refused.
printf '%s' '{"selected_analysis": "phasing_data"}' > "$out/reproducer-selection-own-key"
printf '%s' '{"selected_analysis": "analysis_list", "analysis_list": []}' > "$out/reproducer-selection-list-key"
printf '%s' '{"analysis_list": ["a"], "a": {"carrierview_datastorage": {"k": {"time_begin": "2024-01-05 18:00:00.000000", "time_end": "2024-01-05 20:00:00.000000", "diversity": {"file": "../victim.orcd"}, "date_list": []}, "l": {"time_begin": "2024-01-05 18:00:00.000000", "time_end": "2024-01-05 20:00:00.000000", "diversity": {"file": "/tmp/x.orcd"}, "date_list": []}}}}' > "$out/diversity-outside"

# cleaner_settings: the cleaners' stored settings, damaged values.
fresh cleaner_settings
printf '%s' '{"AM": {"sensitivity": "0.25", "guard_ms": 1e999, "fill": "zero", "x": 1}, "WFM": {"enabled": "no"}, "NFM": 3}' > "$out/noise-blanker"
printf '%s' '{"left": {"offset_khz": 9.04, "bandwidth_khz": "1.25", "depth_db": true}, "right": {"offset_khz": -0.0, "depth_db": NaN}}' > "$out/nce-sides"
printf '%s' '{"restore_db": "7.3", "search_hz": -1e308}' > "$out/cochannel"
printf '%s' '{"left": [' > "$out/cut-off"

# carrier_view_entries: stored views as the generator writes them, an old
# entry without its mark, a live one, damaged ones.
fresh carrier_view_entries
printf '%s' '{"1440kHz_0.1_10_200_2024-01-05 18:00:00+00:00_2024-01-05 20:00:00+00:00": {"version": 2, "num_iq_channels": 2, "iq_channel_selection": "b", "time_begin": "2024-01-05 18:00:00.000000", "time_end": "2024-01-05 20:00:00.000000", "marker_width": 3, "resolution_hz": 0.1, "bandwidth_hz": 200, "resolution_seconds": 10, "norm_frequency_khz": 1440, "row_dates_centred": true, "date_list": ["2024-01-05 18:00:05.000000"], "max_index_list": [1000], "snr_list": [0.5]}}' > "$out/stored"
printf '%s' '{"k": {"time_begin": "2024-01-05 18:00:00.000000", "time_end": "live", "marker_width": 3, "resolution_hz": 5, "bandwidth_hz": 100, "resolution_seconds": 1, "norm_frequency_khz": 1440.5, "diversity": {"file": "a.cvd", "format": 1}, "date_list": ["2024-01-05 18:00:00.000000"]}}' > "$out/live-diversity"
printf '%s' '{"k": {"resolution_hz": 1e-300, "date_list": ["2024-01-05 18:00:00.000000"]}}' > "$out/tiny-resolution"
printf '%s' '{"k": {"resolution_hz": "0.1", "norm_frequency_khz": [1], "time_begin": 5, "date_list": [7]}}' > "$out/wrong-kinds"
printf '%s' '{"k": {"norm_frequency_khz": 14' > "$out/cut-off"

# carrier_view_rows: entries with their rows (grey PNGs of 2 rows), one of
# both channels, one without rows, damaged ones.
fresh carrier_view_rows
python3 - "$out" <<'PY'
import base64, json, struct, sys, zlib
def png(rows, width):
    raw = b''.join(b'\0' + bytes((r * 16 + x) % 256 for x in range(width)) for r in range(rows))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return base64.b64encode(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, rows, 8, 0, 0, 0, 0))
                            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')).decode()
dates = ["2024-01-05 18:00:05.000000", "2024-01-05 18:00:15.000000"]
one = {"version": 2, "iq_channel_selection": "a", "marker_width": 3, "date_list": dates,
       "image_data": png(2, 5), "max_index_list": [1, 4], "snr_list": [0.5, 1.0]}
both = dict(one, iq_channel_selection="ab", image_data_b=png(2, 5), max_index_list_b=[0, 2], snr_list_b=[0.1, 0.2])
out = sys.argv[1]
for name, entry in {"one": one, "both": both, "empty": {"version": 2, "iq_channel_selection": "ab"},
                    "short-lists": dict(one, snr_list=[0.5]), "other-width": dict(both, image_data_b=png(2, 3)),
                    "bad-base64": dict(one, image_data="%%%"),
                    "reproducer-snr-not-finite": dict(both, snr_list=[float("nan"), 1.0]),
                    "reproducer-snr-past-float-range": dict(both, snr_list_b=[5.8e125, 0.2])}.items():
    open(f"{out}/{name}", "w").write(json.dumps(entry))
PY

# task_words: one word each.
fresh task_words
printf '%s' "-import=f10k,path=/nonexistent,time_interval_ms=2500,measurements_per_minute=0120,calibration=known_1:1269000:1.5e-3,iq_channel_selection=ab,title=a_b,file_suffix=x" > "$out/f10k"
printf '%s' "-import=fmw,path=/nonexistent,calibration=manual:-500:1.5,qth=home" > "$out/manual"
printf '%s' "-import=f9k,path=/nonexistent,calibration=known_2:1:2" > "$out/known_2"
printf '%s' "-import=f10k,path=/nonexistent,calibration=known_1:1:$(printf '9%.0s' $(seq 100))" > "$out/reproducer-long-deviation"

# orl_details: the analysis documents above, and one whose file list ends early.
fresh orl_details
cp "$corpus/analysis_document/f10k" "$out/f10k"
printf '%s' '{"id": "ostrela data file v1", "ostrela_version": 2434, "general": {"qth_name": "Home"}, "file_list": [{"name": "a.wav", "date": "2024-03-15 18:00:00.000000", "num_frames": 2000}]' > "$out/cut-after-file-list"
printf '%s' '{"file_list": [{"date": NaN}], "general": 1}' > "$out/wrong-kinds"

# language_table: the head of the shipped table, and a line of too few fields.
fresh language_table
head -n 12 "$here/../../resources/ISO-639-2_utf-8.txt" > "$out/head"
printf 'deu|ger|de|German|allemand\nbad|line\n' > "$out/short-line"

# device_args: device strings.
fresh device_args
printf '%s' 'driver=airspy,serial=0123' > "$out/airspy"
printf '%s' ' driver = perseus ,, =x,serial=1=2,driver=other,' > "$out/odd-pieces"

# presets: a presets file with odd entries next to good ones.
fresh presets
printf '%s' '[1, "x", {}, {"name": " ", "device": "P", "settings": {}}, {"name": "MW Night", "device": "PERSEUS", "settings": {"frequency_mhz": 1.0, "k": NaN, "x": [1, 2.5, "\u00e9"]}}, {"name": "  Kept  ", "device": "NOPE", "settings": {"buffer_folder": "/b"}, "other": 1}]' > "$out/mixed"
printf '%s' '{"not": "a list"}' > "$out/not-a-list"
# A name whose blanks hide a byte-order mark (read back without it once).
printf '[{"name": "  \xef\xbb\xbfKept  ", "device": "NOPE", "settings": {"k": NaN}}]' > "$out/reproducer-bom-in-name"

# calibration_presets: the file as the editor writes it, damaged forms and odd members.
fresh calibration_presets
printf '%s' '[{"name": "New Preset", "calibration_method": "Known_1", "calibration_reference1_hz": 0, "calibration_reference2_hz": 0, "calibration_sdr_clock_deviation": 1}]' > "$out/fresh"
printf '%s' '[1, {"name": " "}, {"calibration_sdr_clock_deviation": 0.999987123, "name": "K\u014dbe", "calibration_method": "Odd", "calibration_reference1_hz": 70, "calibration_reference2_hz": 1766400, "x": NaN}, {"name": "Inf", "calibration_method": "Known_1", "calibration_reference1_hz": 1, "calibration_reference2_hz": 2, "calibration_sdr_clock_deviation": Infinity}]' > "$out/mixed"
printf '%s' 'not json' > "$out/not-json"

# typed_values: contrast entries, manual offsets and tuning frequencies as typed.
fresh typed_values
printf '%s' ' 5 ' > "$out/contrast"
printf '%s' '-5' > "$out/signed"
printf '%s' ' 5,5 ' > "$out/offset-comma"
printf '%s' '-14.25' > "$out/offset-below"
printf '%s' 'nan' > "$out/nan"
printf '%s' "$(printf '9%.0s' $(seq 400))" > "$out/reproducer-long-number"
printf '%s' '1549.31' > "$out/tuning-real"
printf '%s' ' 1_370 ' > "$out/tuning-underscores"
printf '%s' '-inf' > "$out/tuning-infinity"
printf '%s' '1e400' > "$out/tuning-overflow"

# carrier_view_requests: a batch's channel list or a clock time as typed.
fresh carrier_view_requests
printf '%s' '531, 549-603, 1440' > "$out/channels"
printf '%s' '540-531, 1602.5, 5.31e2' > "$out/reversed-range"
printf '549\xe2\x80\x93603' > "$out/en-dash"
printf '%s' '1e-3' > "$out/exponent-minus"
printf '%s' ' 9 : 30 ' > "$out/clock"
printf '%s' '01230' > "$out/clock-digits"
printf '%s' "$(printf '9%.0s' $(seq 400))" > "$out/long-number"

# typed_fields: one field's text as typed.
fresh typed_fields
printf '%s' ' 14.123456789 ' > "$out/number"
printf '%s' '12,5' > "$out/comma"
printf '%s' '-inf' > "$out/infinite"
printf '%s' '1e400' > "$out/too-large"
printf '%s' '"/tmp/a folder/"' > "$out/quoted-path"

# qth_list: the file as the store writes it, odd elements and damaged forms.
fresh qth_list
printf '%s' '[{"uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "Home", "locator": "JO31AB", "mwlist_id": "12", "antenna": "Loop", "username_export": " me "}]' > "$out/written"
printf '%s' '[1, "x", {"name": "no uuid"}, {"uuid": null, "name": 5, "locator": ["a"], "extra": {}}, {"uuid": "u", "name": "Z\u00fcrich \ud83d\udcfb"}]' > "$out/mixed"
printf '%s' '{"uuid": "u", "name": "not a list"}' > "$out/not-a-list"
printf '\xef\xbb\xbf[]' > "$out/bom"

# country_list: lines of the shipped list, blank lines, CRLF and damaged forms.
fresh country_list
printf 'D,Germany,1,West Europe\r\n\n  \nAFS,South Africa,1,South Africa|Indian Ocean\nD,Deutschland,1,West Europe\n,,,\n' > "$out/mixed"
printf 'A,B,C\n' > "$out/three-fields"
printf 'A,B,1,\xff\n' > "$out/not-utf8"

# logbook_file: a logbook as the store writes it, loose and damaged forms.
fresh logbook_file
printf '%s' '[{"date": "2024-03-01 07:05", "frequency_khz": 999.0, "station": "NHK", "country": "J", "language": "Japanese", "qth": "Home", "last_modified_date": "2024-03-01 07:06", "sinpo": "45434", "details": "ID \u00e4", "phasing": {"balance": "A", "phase": 12.5}, "location": "Tokyo", "upload": ["MWLIST"], "resources": [{"name": "https://example.org"}]}, {"date": "2024-03-01 07:05", "frequency_khz": 999.0, "station": "NHK", "country": "J", "language": "Japanese", "qth": "Home"}]' > "$out/written"
printf '[\n {"qth": "", "language": "", "country": "", "station": "", "frequency_khz": "1500", "date": "2024-3-1 7:5"}\n]' > "$out/loose"
printf '%s' '[{"date": "2024-03-01 07:05", "frequency_khz": 153, "station": "A", "country": "D", "language": "x", "qth": "Q"}, {"date": "2024-03-01 07:05"}]' > "$out/second-unreadable"
printf '%s' '[{"date": "2024-03-01 07:05", "frequency_khz": NaN, "station": "A", "country": "D", "language": "x", "qth": "Q"}]' > "$out/nan"
printf '%s' '{"date": "2024-03-01 07:05"}' > "$out/object"
printf '\xef\xbb\xbf[]' > "$out/bom"
printf '[' > "$out/cut"
# lone surrogate escapes as Python writes them: read as U+FFFD, every log kept
printf '%s' '[{"date": "2024-03-01 07:05", "frequency_khz": 999, "station": "A\ud800", "country": "D", "language": "x", "qth": "Q"}, {"date": "2024-03-01 07:06", "frequency_khz": 999, "station": "B", "country": "D", "language": "x", "qth": "Q", "details": "\udc00\ud83d\ude00\\ud800", "\udbff": 1}]' > "$out/lone-surrogates"

# logbook_import: another logbook as the store writes it, with recordings
# plain and escaping, an update and a duplicate of the logbook's own logs,
# and the forms that are refused.
fresh logbook_import
printf '%s' '[{"date": "2024-03-01 07:05", "frequency_khz": 999.0, "station": "A", "country": "D", "language": "", "qth": "Home", "last_modified_date": "2024-03-04 10:00", "recording": "a.wav"}, {"date": "2024-03-01 07:06", "frequency_khz": 999.0, "station": "B", "country": "D", "language": "", "qth": "Home"}, {"date": "2024-03-05 08:00", "frequency_khz": 1500.0, "station": "N", "country": "J", "language": "", "qth": "Home", "recording": "b.wav"}]' > "$out/update-duplicate-new"
printf '%s' '[{"date": "2024-03-05 08:00", "frequency_khz": 1500, "station": "X", "country": "", "language": "", "qth": "", "recording": "../x.wav"}, {"date": "2024-03-05 08:00", "frequency_khz": 1500, "station": "Y", "country": "", "language": "", "qth": "", "recording": "/etc/passwd"}, {"date": "2024-03-05 08:00", "frequency_khz": 1500, "station": "Y", "country": "", "language": "", "qth": "", "recording": "C:b.wav"}]' > "$out/escaping-recordings"
printf '[]' > "$out/empty"
printf '%s' '[{"date": "2024-03-01 07:05", "frequency_khz": 999}]' > "$out/unreadable-entry"
printf '%s' '{"date": "2024-03-01 07:05"}' > "$out/object"
printf '[' > "$out/cut"

# diversity_file: .orcd files as the store writes them (payloads made with the
# zstd program), cut, renumbered and foreign forms.
fresh diversity_file
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
orcd_head() {  # width
  local header="{\"width\": $1, \"planes\": [\"level_a\", \"level_b\", \"phase_ab\"], \"level_floor_db\": -240.0, \"level_step_db\": 0.00390625, \"phase_step_rad\": 9.587379924285257e-05, \"compression\": \"zstd\", \"byte_shuffle\": true}"
  printf 'ORCD'; le16 1; le32 ${#header}; printf '%s' "$header"
}
orcd_record() {  # width row
  head -c $((6 * $1)) /dev/urandom > "$work/raw"
  zstd -q -3 --no-check -f "$work/raw" -o "$work/raw.zst"
  le32 $(stat -c %s "$work/raw.zst"); le32 $2; printf '\x00\x00\xc0\x3f'; cat "$work/raw.zst"
}
{ orcd_head 4; orcd_record 4 0; orcd_record 4 1; orcd_record 4 2; } > "$out/three-rows"
head -c -7 "$out/three-rows" > "$out/cut"
{ orcd_head 4; orcd_record 4 0; orcd_record 4 0; } > "$out/repeated-row"
{ orcd_head 5; orcd_record 4 0; } > "$out/other-width"
{ orcd_head 99999999999; } > "$out/huge-width"
{ orcd_head 0; } > "$out/zero-width"
{ orcd_head 4.0; orcd_record 4 0; } > "$out/real-width"
{ printf 'ORCD'; le16 2; le32 2; printf '{}'; } > "$out/format-2"
# A header length past the end of the file (its first append once went 4 GB into it).
{ printf 'ORCD'; le16 1; le32 4261413073; printf '{"width": 4, "byte_shuffle":true}'; } > "$out/reproducer-header-past-end"

# font_names: small fonts of one name table (formats 0 and 1), a collection
# and a cut one.
fresh font_names
python3 - "$out" <<'PY'
import struct, sys
def font(fmt):
    strings = b'Fam' + 'Fam'.encode('utf-16-be') + b'Fam Regular'
    records = [(1, 0, 0, 1, 3, 0), (3, 1, 0x409, 1, 6, 3), (3, 1, 0x409, 4, 11, 9)]
    header = 6 + 12 * len(records) + (6 if fmt == 1 else 0)
    table = struct.pack('>HHH', fmt, len(records), header) + b''.join(struct.pack('>6H', *r) for r in records)
    if fmt == 1:
        table += struct.pack('>HHH', 1, 4, len(strings))
        strings += 'en'.encode('utf-16-be')
    table += strings
    return struct.pack('>IHHHH', 0x00010000, 1, 16, 0, 0) + b'name' + struct.pack('>III', 0, 28, len(table)) + table
out = sys.argv[1]
open(out + '/format-0', 'wb').write(font(0))
open(out + '/format-1', 'wb').write(font(1))
open(out + '/collection', 'wb').write(b'ttcf' + font(0)[4:])
open(out + '/cut', 'wb').write(font(0)[:40])
PY

# remote_message: messages a client sends, good and bad hellos, deep nesting.
fresh remote_message
printf '%s' '{"kind":"hello","protocol":"ostrela-remote","versions":[1],"client":{"name":"tablet","version":"1"}}' > "$out/hello"
printf '%s' '{"kind":"hello","protocol":"ostrela-remote","versions":[3,1],"client":{},"credential":"0123456789abcdef.s","capabilities":["ui","state","x"]}' > "$out/hello-app"
printf '%s' '{"kind":"hello","protocol":"ostrela-remote/1","versions":[2,"1",1.0,true]}' > "$out/hello-refused"
printf '%s' '{"kind":"cmd","id":7,"name":"player.tune","args":{"f":1e3,"s":"\u00e9\ud83d\ude00","n":null,"l":[null,{"a":null}]}}' > "$out/cmd"
printf '%s' '{"kind":"cmd","name":5}' > "$out/cmd-bad"
printf '%s' '{"kind":"x","a":{"a":1,"a":2},"b":-0.0,"c":18446744073709551615,"d":-9223372036854775808}' > "$out/numbers"
printf '%s' '{"kind":NaN}' > "$out/nan"
python3 -c 'print("{\"kind\":\"x\",\"v\":" + "[" * 63 + "]" * 63 + "}", end="")' > "$out/depth-64"
python3 -c 'print("{\"kind\":\"x\",\"v\":" + "[" * 64 + "]" * 64 + "}", end="")' > "$out/depth-65"
printf '%s' '[1,2' > "$out/cut"

# remote_frame: frames of each family, cut and with a meta_len past the end.
fresh remote_frame
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def frame(t, flags, stream, seq, meta, payload, meta_len=None):
    m = meta.encode()
    return struct.pack('<HHIIId', t, flags, stream, seq, len(m) if meta_len is None else meta_len, 1.5) + m + payload
files = {
    'audio': frame(257, 1, 0, 1, '{"rate":48000,"channels":2,"stream":3}', b'\x01\x00\xff\x7f' * 4),
    'tile': frame(513, 0, 0, 0, '{"id":"a","zoom":1,"kind":"wide","row":0,"col":1,"x":256,"y":0,"width":256,"height":256}', b'\x89PNG\r\n'),
    'spectrum': frame(769, 0, 0, 9, '{"floor":-120.5,"db_range":60,"bins":4,"zoom":1}', bytes([0, 64, 128, 255])),
    'bare': frame(513, 0, 0, 0, '{}', b''),
    'empty-meta': frame(770, 0, 0, 1, '', b'xyz'),
    'meta-past-end': frame(514, 0, 0, 0, '{"a":1}', b'', meta_len=4000),
    'scalar-meta': frame(514, 0, 0, 0, '42', b'p'),
    'short': b'\x01\x02' * 11,
}
for name, data in files.items():
    open(f'{out}/{name}', 'wb').write(data)
PY

# remote_http_head: requests of each route, Host, Origin and cookie forms, escapes.
fresh remote_http_head
crlf() { printf '%s\r\n' "$@"; printf '\r\n'; }
crlf 'GET / HTTP/1.1' 'Host: localhost:8443' > "$out/root"
crlf 'GET /ws?x=1 HTTP/1.1' 'Host: localhost:8443' 'Origin: https://localhost:8443' 'Cookie: a=1; ostrela_device="0123456789abcdef.s"' > "$out/ws"
crlf 'GET /%77s HTTP/1.1' 'Host: localhost:8443' 'Origin: null' > "$out/ws-escaped-foreign"
crlf 'GET /pair HTTP/1.1' 'Host: localhost:8443' 'Authorization: Bearer pairing-token' 'X-Device-Name: a%20b%C3%A9%FF' 'User-Agent: Android Mobile' > "$out/pair"
crlf 'POST /device HTTP/1.1' 'Host: localhost:8443' 'Content-Length: 0' 'Cookie: broken="' 'Cookie: ostrela_device=x.y' 'Authorization: Bearer a.b' > "$out/device"
crlf 'GET /download/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/x.csv HTTP/1.1' 'Host: localhost:8443' > "$out/download"
crlf 'GET /download/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/%2E%2e/x.csv HTTP/1.1' 'Host: localhost:8443' > "$out/download-dots"
crlf 'GET //evil/sub/page.js HTTP/1.1' 'Host: localhost:8443' > "$out/netloc"
crlf 'GET https://evil.example:8443/ws HTTP/1.1' 'Host: localhost:8443' > "$out/absolute-foreign"
crlf 'GET https://localhost:8443/sub/page.js?x HTTP/1.1' 'Host: localhost:8443' > "$out/absolute"
crlf 'GET /link.txt HTTP/1.1' 'Host: localhost:8443' > "$out/link"
crlf 'GET /sub/%2e%2e/%2e%2e/secret.txt HTTP/1.1' 'Host: localhost:8443' > "$out/dots"
crlf 'GET /qt/theme/button.png HTTP/1.1' 'Host: localhost:8443' > "$out/theme"
crlf 'GET /qt/fonts/Roboto-Bold.ttf HTTP/1.1' 'Host: localhost:8443' > "$out/font"
crlf 'GET /qt/fonts/Roboto-Bold.ttf HTTP/1.1' > "$out/no-host"
crlf 'GET /ws HTTP/1.1' 'Host: localhost:8443' 'Connection: keep-alive, Upgrade' 'Upgrade: websocket' 'cookie: a=1' 'Cookie: b=2' \
  'Content-Length: 0' > "$out/connection-list"
crlf 'GET / HTTP/1.1' 'X: a' ' folded' > "$out/folded"
crlf 'GET /api/ HTTP/1.0' 'X:  spaced  ' > "$out/api"
crlf 'GET /pair HTTP/1.1' 'Host: localhost:8443' 'Host: localhost:8443' 'Origin: https://localhost:8443' > "$out/repeated-host"
crlf 'GET /.hidden.txt HTTP/1.1' 'Host: localhost:8443' > "$out/hidden"
crlf 'GET /ws HTTP/1.1' 'Host: evil.example:8443' 'Origin: https://evil.example:8443' > "$out/rebound"
crlf 'GET /ws HTTP/1.1' 'Host: localhost:8443' 'Origin: http://localhost:8443' > "$out/plain-origin"
crlf 'GET /pair HTTP/1.1' 'Host: [::1]:8443' 'Origin: https://[::1]:8443' 'Authorization: Bearer pairing-token' > "$out/ipv6"
# a paired device named as the linked file's text, spaces spread: its answer is no leak
crlf 'GET /pair HTTP/1.1' 'Host: localhost:8443' 'Authorization: Bearer pairing-token' 'X-Device-Name: outside%09"the" served%20 folders' > "$out/reproducer-device-name-echo"

# rsr200_packets, perseus_transfers: layout or record bytes, then steps of an
# operation byte, a 16-bit length and its bytes (see the harnesses).
for h in rsr200_packets perseus_transfers; do fresh $h; done
python3 - "$corpus" <<'PY'
import struct, sys
root = sys.argv[1]
def op(code, payload): return bytes([code]) + struct.pack('<H', len(payload)) + payload
def packet(n, sample=7, a=45, word=0x2000, tag=0, reply=b'\0' * 8):
    body = struct.pack('<hh', sample, -sample) * 1020
    return struct.pack('<I', n) + body + bytes([a, word & 0xff, word >> 8, tag]) + reply
def transfer(samples, v=1):
    q = (0x1000000 - v) & 0xffffff
    return bytes([v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, q & 0xff, (q >> 8) & 0xff, q >> 16]) * samples
out = root + '/rsr200_packets/'
open(out + 'gap', 'wb').write(bytes([0]) + op(0, packet(100)) + op(0, packet(105)) + op(5, b'\xff\x03\x01') + op(1, b'\xff\x03\x01') + op(3, b''))
open(out + 'reply-and-status', 'wb').write(bytes([1]) + op(0, packet(1, tag=1)) + op(0, packet(2, a=0xC5, word=0xC001, tag=2, reply=bytes([0x12, 1, 2, 3, 0x25, 2, 0, 0]))) + op(3, b'') + op(2, b'\x02\x01\x02'))
open(out + 'two-channels-24-bit', 'wb').write(bytes([12]) + op(0, packet(1) + packet(2)) + op(2, b'\x02\x01\x02') + op(9, b'\x10\x00\x00') + op(13, b'\x00\x01\x01'))
open(out + 'full-ring', 'wb').write(bytes([0]) + b''.join(op(0, packet(n)) for n in range(4)) + op(1, b'\x00\x10\x01') + op(1, b'\x00\x10\x01'))
record = struct.pack('<HHBB', 1234, 0x8014, 2, 3) + b'\0' * 6
preproduction = struct.pack('<HHBB', 99, 0x1234, 1, 1) + b'\0' * 6
out = root + '/perseus_transfers/'
open(out + 'transfers-and-reads', 'wb').write(record + bytes([2]) + op(0, transfer(2048, 0x800000)) + op(1, b'\x00\x02') + op(5, b'\x00\x02') + op(9, b'\xff\x1f') + op(2, b''))
open(out + 'pre-production-odd-sizes', 'wb').write(preproduction + bytes([0]) + op(0, transfer(1000)[:4001]) + op(0, transfer(3)) + op(1, b'\x05\x00') + op(3, b'') + op(1, b'\x05\x00'))
open(out + 'drops', 'wb').write(record + bytes([0]) + b''.join(op(0, transfer(700, 0x7fffff)) for _ in range(3)) + op(1, b'\xff\x0f') + op(2, b''))
PY
# driver_args: "<p|r|a|h> <key> <value>" lines, and a reproducer of a rate
# that overflowed the Airspy debug line's conversion.
fresh driver_args
printf '%s\n' 'p @args serial=1234,transfer_bytes=12288,ring_mb=4' 'p preselector TRUE' 'p dither 1' 'p @gain:ATT -15' \
  'p @gain:PREAMP 0.51' 'p @freq 7100000' 'p @rate 110501' 'p @args ring_mb=-1' 'p @freq 41000000' > "$out/perseus"
printf '%s\n' 'r @args serial=1,buffers=16,ring_mb=8' 'r dsp_mode SEPARATE' 'r iq_bits 24' 'r autoatt_threshold 9' \
  'r autoatt_hold 4294967296' 'r autoatt_correction nan' 'r phase_deg 1e300' 'r phase_mag -70000' 'r ant_power_ch2 CONTROL' \
  'r uart_ch1 70000' 'r adc_clock_correction_hz -1.25' 'r @gain:ATT -40' 'r @freq 2147483648' 'r @rate 1.234567e6' 'r @rate 3e6' > "$out/rsr200"
printf '%s\n' 'a @args serial=0xABCD' 'a biastee true' 'a bitpack yes' 'a @gain:LNA 300' 'a @gain:VGA nan' 'a @freq 4294967296' \
  'a @rate 10000000' 'h @args serial=12345678901234567' 'h @gain:RF -21.1' 'h @gain:LNA 3' 'h @freq -1' 'h @rate 768000' \
  'h anything x' > "$out/airspy"
printf '%s\n' 'a @rate 1e13' 'h @rate nan' 'h @rate -1e300' > "$out/reproducer-huge-rate"
# winradio_args: "<model key> <key> <value>" lines over the demonstration receivers.
fresh winradio_args
printf '%s\n' 'g33ddc @args serial=demo,ring_mb=4096,samples_per_buffer=1000,loopback=1' 'g33ddc @args ring_mb=-1' \
  'g33ddc @args samples_per_buffer=99999999999999999999' 'g33ddc dither Yes' 'g33ddc preselectors 9000,50000000,7' \
  'g33ddc preselectors x,1' 'g33ddc @gain:ATT -7.5' 'g33ddc @gain:PREAMP 1e300' 'g33ddc @freq 4294967295.9' \
  'g33ddc @freq:BB 1' 'g33ddc @rate 50000' 'g33ddc @clock external' 'g33ddc native_bits 8' > "$out/g33ddc"
printf '%s\n' 'g39ddc @freq 3500000000' 'g39ddc @freq:RF -1' 'g39ddc @freq:BB -2147483649' 'g39ddc @gain:ATT -17' \
  'g69ddc @freq 8000000000' 'g69ddc @freq:RF nan' 'g69ddc mw_filter true' 'g65ddc preselectors 50000000,9000' \
  'g31ddc @gain:ATT 1e300' 'g31ddc @rate -1' 'g35ddc inverted TRUE' 'g35ddc @clock gps' > "$out/front-ends-and-refusals"
# sdrplay_stream: a receiver byte, then steps of an operation, a tuner, a
# 32-bit first sample number and a 16-bit count (see the harness).
fresh sdrplay_stream
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1] + '/'
def step(op, tuner=0, first=0, count=0): return struct.pack('<BBIH', op, tuner, first & 0xffffffff, count)
L = 20480
steady = b''.join(step(0, 0, k * L, L) for k in range(4)) + step(3, 0, 0, 1000) + step(4) + step(3, 0, 0, 40000)
open(out + 'single-steady', 'wb').write(bytes([0]) + step(4) + steady)
gap = step(4) + step(0, 0, 100, L - 100) + step(0, 0, L, 1000) + step(0, 0, L + 1500, 3000) + step(3, 0, 0, 500) * 3
open(out + 'single-gap-cf32', 'wb').write(bytes([2]) + gap)
dual = step(4) + b''.join(step(0, t, k * L, L) for k in range(3) for t in (0, 1)) + step(0, 0, 5 * L, 1) + step(4) + step(3)
open(out + 'dual-out-of-step', 'wb').write(bytes([1]) + dual + step(5, 0, 1) + step(4) + step(0, 0, 2**32 - 4096, 4096) + step(0, 1, 0, 8))
open(out + 'wrap-rate-event-restart', 'wb').write(bytes([0]) + step(4) + step(0, 0, 2**32 - 10, 4106) + step(4) + step(5, 0, 3)
    + step(6, 0, 3, 5) + step(4) + step(7) + step(4) + step(0, 0, 0, 65535) + step(3, 0, 0, 65535))
# An event whose parameter no enumerator names.
open(out + 'reproducer-event-value', 'wb').write(bytes([1]) + b'\xae' * 19)
PY
# Station lists, written by tools/station_lists and by hand: turtle_list
# (the file), fmlist_list ("A" or "F", then the file), ilgradio_list (the
# file), ilgradio_archive (the zip archive).
lists=${1:-$here/../../build}/station_lists
rm -rf "$work/lists" && "$lists" "$work/lists" 6
fresh turtle_list
cp "$work/lists/turtle.txt" "$out/sample"
head -c 56 "$work/lists/turtle.txt" > "$out/header-only"
sed '1s/\x95/ /' "$work/lists/turtle.txt" > "$out/blanked-header"
{ head -n 1 "$work/lists/turtle.txt"; printf 'MW 1602   E    A,B,C                                    1602.003  5      1                       06-22-23                 [1601.9-1602.1] x *\n'; } > "$out/three-times"
# A channel of -1 kHz, which the harness once took for a channel no file holds.
{ head -n 1 "$work/lists/turtle.txt"; printf 'MW   -1   E    Station,Town\n'; } > "$out/reproducer-channel-minus-one"
fresh fmlist_list
{ printf 'A'; cat "$work/lists/fmlist_am.csv"; } > "$out/am"
{ printf 'F'; cat "$work/lists/fmlist_fm.csv"; } > "$out/fm"
{ printf 'A'; cat "$work/lists/fmlist_fm.csv"; } > "$out/fm-as-am"
{ printf 'F'; printf '%079d\n' 0 | tr 0 =; printf 'h;h\n1e400;a;b;c;;d;;;;5;;;;;;;;1\n'; } > "$out/huge-frequency"
fresh ilgradio_list
cp "$work/lists/ilgradio_a.csv" "$out/sample"
head -n 1 "$work/lists/ilgradio_a.csv" > "$out/header-only"
tr '\n' '\r' < "$work/lists/ilgradio_a.csv" > "$out/cr-only"
fresh ilgradio_archive
cp "$work/lists/ilgaacsv.zip" "$out/list"
head -c 200 "$work/lists/ilgaacsv.zip" > "$out/cut"
printf 'PK\x05\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$out/empty"

# swept_folders_list: lists of the folders a start sweeps, good, odd and unreadable.
fresh swept_folders_list
printf '%s' '{"generation": 3, "folders": ["/nonexistent/gone", "/proc/self/fd"]}' > "$out/good"
printf '%s' '' > "$out/empty"
printf '%s' '["/nonexistent/gone"]' > "$out/not-an-object"
printf '%s' '{"generation": "3", "folders": ["relative", 1, null, [], "/a/../b", "/a/./b", "/a/", "/a\u0000b", "/nonexistent/gone", "/nonexistent/gone"]}' > "$out/odd-values"
printf '%s' '{"generation": 9223372036854775807, "folders": {}}' > "$out/no-list"
printf '%s' '{"generation": 9223372036854775806, "folders": {}}' > "$out/last-generation"
# remote_devices_file: stored device lists, good, odd and unreadable.
fresh remote_devices_file
printf '%s' '{
 "devices": []
}' > "$out/empty"
printf '%s' '{
 "devices": [
  {
   "id": "0123456789abcdef",
   "name": "iPad",
   "credential_sha256": "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8",
   "paired": "2024-01-01T23:30:00Z",
   "last_seen": "2024-01-02T08:00:00Z",
   "note": {"kept": [1, 2.5, null]}
  },
  {"id": "fedcba9876543210", "name": "Tab \u00e9\ud83d\ude00"}
 ]
}' > "$out/two"
printf '%s' '{"devices": [{"id": 5, "name": null, "credential_sha256": []}, {"id": "a", "name": "x", "credential_sha256": "y"}, {"id": "a", "name": "x", "credential_sha256": "z"}, 7, "s"]}' > "$out/odd-values"
printf '%s' '{"devices": {"id": "a"}}' > "$out/not-a-list"
printf '%s' '{"other": []}' > "$out/no-devices"
printf '\xef\xbb\xbf{"devices": []}' > "$out/bom"
printf '\x00\xff garbage' > "$out/garbage"
printf '%s' '{"devices": [NaN, Infinity]}' > "$out/nan"

# remote_command: commands of every wrapper, with good and bad args.
fresh remote_command
printf '%s' '{"kind":"cmd","id":1,"name":"player.skip","args":{"seconds":5}}' > "$out/player"
printf '%s' '{"kind":"cmd","id":"x","name":"player.skip","args":5}' > "$out/bad-args"
printf '%s' '{"kind":"cmd","id":null,"name":"nope.nope"}' > "$out/unknown"
printf '%s' '{"kind":"cmd","id":2,"name":"player.step","args":{"fail":"cancelled"}}' > "$out/refused"
printf '%s' '{"kind":"cmd","id":2,"name":"player.step","args":{"fail":"weird"}}' > "$out/bad-code"
printf '%s' '{"kind":"cmd","id":3,"name":"log.save","args":{"throw":1}}' > "$out/throws"
printf '%s' '{"kind":"cmd","id":4,"name":"more.delete_analysis","args":{"now":{"a":1}}}' > "$out/reply-now"
printf '%s' '{"kind":"cmd","id":5,"name":"ui.event","args":{"w":[1,{"x":null}]}}' > "$out/ui"
printf '%s' '{"kind":"cmd","id":6,"name":"overview.get_tiles","args":{"id":"0123456789ab","zoom":2,"kind":"wide","tiles":[[0,1],[2,3]]}}' > "$out/tiles"
printf '%s' '{"kind":"cmd","id":7,"name":"overview.get_scale","args":{"id":"0123456789ab","side":"top","zoom":2,"density":3,"tiles":[0]}}' > "$out/scale"
printf '%s' '{"kind":"cmd","id":8,"name":"overview.get_time_axis","args":{"id":"0123456789ab","from_line":-1}}' > "$out/axis"
printf '%s' '{"kind":"cmd","id":9,"name":"audio.listen","args":{"on":"yes"}}' > "$out/listen"
printf '%s' '{"kind":"cmd","id":10,"name":"session.get_snapshot"}' > "$out/snapshot"
printf '%s' '{"kind":"cmd","id":11,"name":"load.browse","args":[]}' > "$out/worker"
printf '%s' '{"kind":"cmd","id":12,"name":"player.skip","args":{"result":1e308}}' > "$out/big-result"

# The schedules, written by tools/station_lists and by hand: aoki_schedule
# (the listing), eibi_schedule (the csv), eibi_codes (the README).
fresh aoki_schedule
head -n 40 "$work/lists/aoki_schedule.txt" > "$out/sample"
head -n 2 "$work/lists/aoki_schedule.txt" > "$out/header-only"
tr '\n' '\r' < "$out/sample" > "$out/cr-only"
{ head -n 2 "$work/lists/aoki_schedule.txt"
  printf '6000  Radio Singapore Intl          0600-0800 1234567 English             250 315 Kranji                  SNG 012345N1034512E via SNG\n'
  printf '6000  Radio Singapore Intl         0600-0800 1234567 English             250 315 Kranji                 SNG 012345N1034512E one lost in each\n'
  printf '6000  Digits                        0600-0800 1234567 English             250 315 %s1N\n' "$(printf '%0300d' 0)"; } > "$out/anchors"
fresh eibi_schedule
head -n 40 "$work/lists/eibi_schedule.csv" > "$out/sample"
head -n 1 "$work/lists/eibi_schedule.csv" > "$out/header-only"
{ head -n 1 "$work/lists/eibi_schedule.csv"
  printf '6070;2200-0000;135;CLA;Clandestine;E,F;NAf;/RUS-s;98;2903;3006[1224]\n6070;0000-2400;;CAN;ten;E;NAm;;;\n'; } > "$out/fields"
fresh eibi_codes
head -c 20000 "$work/lists/eibi_codes.txt" > "$out/readme"
cp "$work/lists/eibi_codes_older_edition.txt" "$out/older-edition"
printf 'I) Language codes.\n   E  English\nII) Country codes.\nIII) Target-area codes.\n' > "$out/no-site-heading"
# Long runs a backtracking search would take quadratic time over.
{ printf 'IV) Transmitter site codes.\n   D: '; printf '%05000d' 0; printf 'N'; printf '%5000s' ''; printf 'x\n   D: '
  printf '%5000s' ''; printf '('; printf '"%.0s' $(seq 1 2000); printf '\n'; } > "$out/reproducer-long-runs"
# The forms of site lines: nine blanks, a code of four digits, blanks around
# the dash, a site inline after "except", a default sentence over two lines.
printf '%s\n' 'IV) Transmitter site codes.' '   ARS: Riyadh 24N30-46E23, except j-Jeddah 21N32-39E10' \
  '   AUS: sh-Shepparton' '         a-Alice Springs' '   BLR: Minsk' '        b - Brest' '   BUL: 1224-Vidin' \
  '   IND: Regional Stations stand at the city' "         named in the station's name" '        d-Delhi' > "$out/site-forms"
# Runs the search for an inline site passes over, and a default carried on
# over many lines (joined once, not again for every line).
{ printf 'IV) Transmitter site codes.\n   D: '; printf 'except %.0s' $(seq 1 2000); printf 'x\n   D: except'
  printf '%5000s' ''; printf 'abc \n   G: Rampisham\n'; printf '         carried on\n%.0s' $(seq 1 1000); } > "$out/reproducer-inline-runs"
# Several sites on a line, codes joined by commas, sites after a
# broadcaster's name, names ending in punctuation or an open bracket.
printf '%s\n' 'IV) Transmitter site codes.' '   CHN: a-Baoji 603-Guangdong 684-Dongfang 1296-Kunming' \
  '   G:   Woofferton' '        648,1296-Orfordness; s-Skelton, r-Rampisham' '   GRC: a-Avlis (38N23-23E36)' \
  '   OMA: Radio Oman: t-Thumrait 17N38-53E56, s-Seeb' "        BBC: A'Seela" '   UKR: 657-Chernivtsi. 936-Krasne.' \
  > "$out/site-items"
# Runs the scan for the sites of a line passes over: joined codes, items
# after ";", items inside a note, brackets never closed.
{ printf 'IV) Transmitter site codes.\n   D: '; printf ' a,a%.0s' $(seq 1 2000); printf '\n   D: '
  printf ';a-A%.0s' $(seq 1 2000); printf '\n   D: ('; printf 'a-B %.0s' $(seq 1 2000); printf ')'
  printf '(%.0s' $(seq 1 2000); printf '\n'; } > "$out/reproducer-site-items"

# rds_decoder: odd first byte, float32 multiplex with NaN and infinities;
# even first byte, a bit stream of clean and damaged RDS groups.
fresh rds_decoder
python3 - "$out" <<'PY'
import math, struct, sys
out = sys.argv[1]
def crc(info, offset):
    reg = 0
    for i in range(15, -1, -1):
        fb = ((reg >> 9) & 1) ^ ((info >> i) & 1)
        reg = (reg << 1) & 0x3FF
        if fb: reg ^= 0x1B9
    return reg ^ offset
offsets = [0x0FC, 0x198, 0x168, 0x1B4]
bits = []
for g in range(8):
    words = [0xD3C3, 0x0000 | (g % 4), 0xE0CD, 0x4142] if g % 2 == 0 else [0xD3C3, 0x2000 | (g % 16), 0x4142, 0x4344]
    for w, o in zip(words, offsets):
        block = (w << 10) | crc(w, o)
        bits += [(block >> i) & 1 for i in range(25, -1, -1)]
def pack(b):
    return bytes(int(''.join(map(str, b[i:i + 8])).ljust(8, '0'), 2) for i in range(0, len(b), 8))
open(out + '/groups', 'wb').write(b'\x00' + pack(bits))
damaged = list(bits)
for i in range(0, len(damaged), 37): damaged[i] ^= 1
open(out + '/groups-damaged', 'wb').write(b'\x02' + pack(damaged))
mpx = [0.3 * math.sin(2 * math.pi * 19000 * n / 240000) + 0.02 * math.sin(2 * math.pi * 57000 * n / 240000)
       for n in range(12500)]
mpx[100] = float('nan'); mpx[200] = float('inf'); mpx[300] = float('-inf')
open(out + '/multiplex', 'wb').write(b'\x01\x40' + struct.pack('<%df' % len(mpx), *mpx))
open(out + '/multiplex-restarts', 'wb').write(b'\x01\x03' + struct.pack('<%df' % 3000, *mpx[:3000]))
PY

# iq_server: opening handshakes as curl and browsers send them, a client's text.
fresh iq_server
crlf() { printf '%s\r\n' "$@"; printf '\r\n'; }
{ printf '\x00'; crlf 'GET / HTTP/1.1' 'Host: 127.0.0.1:8765' 'Connection: Upgrade' 'Upgrade: websocket' 'Sec-WebSocket-Version: 13' 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='; } > "$out/upgrade"
{ printf '\x00'; crlf 'GET /x HTTP/1.1' 'Host: h' 'Connection: keep-alive, Upgrade' 'Upgrade: websocket' 'Sec-WebSocket-Version: 13' 'Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==' 'Origin: https://example.com'; } > "$out/foreign-origin"
{ printf '\x00'; crlf 'GET / HTTP/1.1' 'Host: h' 'Connection: Upgrade' 'Upgrade: websocket' 'Sec-WebSocket-Version: 13' 'Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==' 'Origin: http://localhost:8765'; } > "$out/local-origin"
{ printf '\x00'; crlf 'GET / HTTP/1.1' 'Host: h'; } > "$out/plain-get"
printf '\x01tune 98.0 \xc3\xa9 and more' > "$out/text"
# audio_record: the bytes of audio records as the processing stage writes
# them (header: id, block, date, left, right, spectrum counts, zoom, flags,
# fader), mono, stereo with a spectrum, and one cut short.
python3 - "$corpus/audio_record" <<'PY'
import os, struct, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
def record(left, right=None, spectrum=None, flags=0, fader=b'-'):
    flags |= (16 if right is not None else 0) | (32 if spectrum is not None else 0)
    zoom, values = spectrum if spectrum is not None else (0, [])
    right = right or []
    head = struct.pack('<qqqIIIiBc6x', 5, 12, 1710525600000000, len(left), len(right), len(values), zoom, flags, fader)
    return head + struct.pack('<%df' % (len(left) + len(right) + len(values)), *(left + right + values))
open(out + '/mono', 'wb').write(record([0.1, -0.2, 0.3], flags=1, fader=b'i'))
open(out + '/stereo-spectrum', 'wb').write(record([0.5] * 4, [-0.5] * 4, (2, [-60.0, -3.0]), flags=8))
open(out + '/cut-short', 'wb').write(record([0.1, 0.2])[:-3])
PY
# A multiplex of no whole sample (the harness once copied from an empty array).
printf '\x01\x40\x00' > "$corpus/rds_decoder/reproducer-empty-multiplex"
# Found in a campaign: samples at the edge of the float range stalled the timing loop.
python3 - "$corpus/rds_decoder" <<'PY'
import struct, sys
vals = [3.3e38 if i % 2 else -3.3e38 for i in range(12001)]
open(sys.argv[1] + '/reproducer-huge-multiplex', 'wb').write(b'\x01\x40' + struct.pack('<%df' % len(vals), *vals))
PY

# queue_records: records' MessagePack as the queues' writers send them: the
# stages' requests (a config of a spectrum past the analyzer's bound among
# them), a pool reply, a task's outcome, a carrier view job, result and
# drawn part, an import's analysis line and clock measurement, and a few of
# values out of range.
fresh queue_records
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def pack(v):
    if v is None: return b'\xc0'
    if v is True: return b'\xc3'
    if v is False: return b'\xc2'
    if isinstance(v, int):
        if 0 <= v < 128: return bytes([v])
        return b'\xd3' + struct.pack('>q', v)
    if isinstance(v, float): return b'\xcb' + struct.pack('>d', v)
    if isinstance(v, str):
        s = v.encode()
        return (bytes([0xa0 | len(s)]) if len(s) < 32 else b'\xd9' + bytes([len(s)])) + s
    if isinstance(v, bytes): return b'\xc6' + struct.pack('>I', len(v)) + v
    if isinstance(v, list): return b'\xdc' + struct.pack('>H', len(v)) + b''.join(pack(x) for x in v)
    if isinstance(v, dict): return b'\xde' + struct.pack('>H', len(v)) + b''.join(pack(k) + pack(x) for k, x in v.items())
def array(dtype, fmt, values, shape=None):
    return {'dtype': dtype, 'shape': shape or [len(values) // (2 if dtype[0] == 'c' else 1)],
            'data': struct.pack('<%d%s' % (len(values), fmt), *values)}
records = {
    'config': ['config', {'sampling_rate_if_hz': 48000, 'carrier_view_fft_resolution_hz': 4, 'carrier_display': True}],
    'config-past-the-bound': ['config', {'sampling_rate_if_hz': 10000000, 'carrier_view_fft_resolution_hz': 1000}],
    'fft': ['fft', 3, 1, 1710525600000000, array('c8', 'f', [0.5, 0.0] * 8), 12.5],
    'rds': ['rds', 3, array('f4', 'f', [0.1, -0.1]), False],
    'aux-audio': ['aux-audio', 3, True, 48000, array('f4', 'f', [0.1, -0.1], [1, 2])],
    'aux-output': ['aux-output', 'Speakers', 'ALSA', True, 'AF'],
    'data': ['data', 3, 1, 1710525600000000, -1, 2, False, False, False, array('c8', 'f', [0.5, 0.0, 0.0, 0.5]), None],
    'data-of-samples': ['data', 3, 1, 1710525600000000, -1, 2400, True, False, False,
                        array('c8', 'f', [0.5, 0.0] * 2400), None],
    'data-past-the-ring': ['data', 3, 1, 1710525600000000, 999, 2400, False, False, False, None, None],
    'data-of-a-slot': ['data', 3, 1, 1710525600000000, 0, 2400, False, False, False, None, None],
    'reply': {'worker': 1, 'id': 7, 'ok': True, 'value': ['TASK_OK', {'x': 1}]},
    'reply-failed': {'worker': 9, 'id': 7, 'ok': False, 'error': 'boom'},
    'outcome': ['TASK_CRASH', 'Crash in process x\n'],
    'job': {'index': 0, 'file_list': ['a.wav'], 'file_offset_list': [0], 'file_samples_list': [48000],
            'file_format': 'PCM_16', 'advanced_settings': {}, 'iq_channel_selection': 'a',
            'sample_num_input': 48000, 'sample_rate_input': 2400.0, 'sample_rate_hz_in': 2400.0,
            'sample_rate_hz_out': 120.0, 'border_cutoff': 200, 'frequencies_hz': [-10.0, 10.0]},
    'result': {'spectra': [{'channel': b'\x01\x02\x03', 'max_index': 1, 'snr_db': 10.0,
                            'channel_b': b'\x09\x09\x09', 'max_index_b': 2, 'snr_db_b': 15.0}] * 2,
               'perf': {'time_load_seconds': 0.0, 'time_calc_seconds': 0.5}},
    'drawn': {'lines': [{'key': [1, 1], 'width': 2, 'height': 1, 'pixels': bytes(6)}],
              'drawn': [{'rows': 1, 'width': 2, 'grey': b'\x01\x02', 'snr': struct.pack('<f', 3.0),
                         'max_index': struct.pack('<i', 1)}]},
    'drawn-past-every-count': {'lines': [{'key': [1, 1], 'width': 1 << 40, 'height': 1 << 40, 'pixels': b''}],
                               'drawn': []},
    'import-line': {'command': 'analysis', 'index': 0, 'date': 1710525607500000, 'new_block': False,
                    'noise_average_dbm': -90.5, 'signal_average_9k': -60.0, 'noise_average_dbm_b': -91.0,
                    'analysis_9k': {'signal': [-50.0, -60.0, -70.0], 'noise': [-90.0] * 3, 'carriers': [[[1.5, 12.0]], [], []],
                                    'signal_b': [-51.0] * 3, 'noise_b': [-91.0] * 3, 'carriers_b': [[], [], []]},
                    'analysis_10k': {'signal': [-55.0] * 3, 'noise': [-90.0] * 3, 'carriers': [[], [], [[-2.0, 8.5]]],
                                     'signal_b': [-56.0] * 3, 'noise_b': [-91.0] * 3, 'carriers_b': [[], [], []]},
                    'analysis_list': ['analysis_9k', 'analysis_10k'],
                    'perf': {'time_load_seconds': 0.01, 'time_calc_seconds': 0.02}},
    'import-calibration': {'command': 'calibration', 'index': 1, 'date': 1710525600000000,
                           'deviation_absolute': 1.25, 'deviation_linear': 0.5, 'measured_ref_1_hz': 1000000.5,
                           'measured_snr_1_db': 20.0, 'perf': {'time_load_seconds': 0.0, 'time_calc_seconds': 0.1}},
}
for name, record in records.items():
    open(out + '/' + name, 'wb').write(pack(record))
PY

# queue_frame: what a writer sends on a queue's socket, frames in the
# queue's form (blob count, blob lengths, the record's MessagePack with its
# blobs emptied, the blobs): records as the stages put them, nesting at and
# past the readers' limit (2000 levels), the 100 KB frame 100 000 levels deep
# that once ended the program, broken layouts, a length of the largest frame
# with only its first bytes, and connections that open with a hello (the
# queue's token, another token) or send one later.
fresh queue_frame
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def pack(v, blobs):
    if v is None: return b'\xc0'
    if v is True: return b'\xc3'
    if v is False: return b'\xc2'
    if isinstance(v, int):
        if 0 <= v < 128: return bytes([v])
        if -32 <= v < 0: return struct.pack('b', v)
        return b'\xd3' + struct.pack('>q', v)
    if isinstance(v, float): return b'\xcb' + struct.pack('>d', v)
    if isinstance(v, str):
        s = v.encode()
        return (bytes([0xa0 | len(s)]) if len(s) < 32 else b'\xd9' + bytes([len(s)])) + s
    if isinstance(v, bytes):
        blobs.append(v)
        return b'\xc4\x00'
    if isinstance(v, list):
        return bytes([0x90 | len(v)]) + b''.join(pack(x, blobs) for x in v)
    if isinstance(v, dict):
        return bytes([0x80 | len(v)]) + b''.join(pack(k, blobs) + pack(x, blobs) for k, x in v.items())
def frame(record=None, skeleton=None, blobs=None, lengths=None):
    blobs = [] if blobs is None else blobs
    if skeleton is None: skeleton = pack(record, blobs)
    lengths = [len(b) for b in blobs] if lengths is None else lengths
    body = struct.pack('<I', len(lengths)) + b''.join(struct.pack('<Q', n) for n in lengths) \
        + struct.pack('<Q', len(skeleton)) + skeleton + b''.join(blobs)
    return struct.pack('<Q', len(body)) + body
def nested(depth): return b'\x91' * depth + b'\xc0'
samples = struct.pack('<4f', 0.5, -0.25, 1e-3, 3.0e38)
records = [
    {'id': 1, 'seq': 0},
    ['DATABLOCK', 17, {'slot': 3, 'date': 1710525600123456, 'frames': 36000}],
    {'samples': {'dtype': 'f4', 'shape': [4], 'data': samples}, 'level': -73.5, 'name': 'carrier \u00e9'},
    {'rows': [b'\x01\x02', 7, [b'', None]], 'after': b'\x06', 'ok': True, 'neg': -1234567890123},
]
open(out + '/records', 'wb').write(b''.join(frame(r) for r in records))
open(out + '/reproducer-nested-100000', 'wb').write(frame(skeleton=nested(100000)))
open(out + '/nested-at-the-limit', 'wb').write(frame(skeleton=nested(2000)) + frame(records[0]))
open(out + '/nested-past-the-limit', 'wb').write(frame(skeleton=b'\x81\xa1k' * 2001 + b'\xc0') + frame(records[0]))
open(out + '/length-past-the-largest', 'wb').write(struct.pack('<Q', (1 << 31) + 1) + b'\x00' * 16)
open(out + '/cut', 'wb').write(frame(records[2])[:-5])
open(out + '/blob-past-the-frame', 'wb').write(frame(skeleton=b'\xc4\x00', lengths=[1000]))
open(out + '/not-messagepack', 'wb').write(frame(skeleton=b'\xc1') + frame(records[0]))
open(out + '/trailing-byte', 'wb').write(frame(skeleton=pack(records[0], []) + b'\xc0'))
open(out + '/length-of-the-largest-begun', 'wb').write(struct.pack('<Q', 1 << 31) + b'\x91' * 1000)
mark = struct.pack('<Q', (1 << 64) - 1)
hello = mark + bytes(16)  # the harness puts the queue's token in place of the zeros
open(out + '/hello-then-records', 'wb').write(hello + b''.join(frame(r) for r in records))
open(out + '/hello-then-nested-past-the-limit', 'wb').write(hello + frame(skeleton=nested(2001)) + frame(records[0]))
open(out + '/hello-then-cut', 'wb').write(hello + frame(records[2])[:-5])
open(out + '/hello-with-another-token', 'wb').write(mark + b'\x01' * 16 + frame(records[0]))
open(out + '/hello-after-a-record', 'wb').write(frame(records[0]) + hello)
PY

# version_body: answers of the maker's web server, numbers in each form
# Python's int() reads and the ones it refuses.
fresh version_body
printf '2024061501\n' > "$out/number"
printf ' \t+12_345_678 \r\nsecond line\n' > "$out/signed-grouped"
printf -- '-5' > "$out/negative"
printf '\xa0\x1f42\x85more' > "$out/latin1-blanks"
printf '123456789012345678\n' > "$out/18-digits"
printf '1234567890123456789\n' > "$out/19-digits"
printf '12__3\n' > "$out/double-underscore"
printf '<html><body>Not Found</body></html>\n' > "$out/error-page"
: > "$out/empty"

# remote_tls_files: the CA and server files as the Web Interface makes them
# (tools/remote_serve), each part ended by a line "%%": all four, the CA
# alone, a CA key of another CA, a server certificate of another CA, a
# server key of another server, a cut certificate, and texts no PEM reader
# takes.
fresh remote_tls_files
for set in a b; do
  mkdir -p "$work/tls-$set"
  "$(dirname "$synth")/remote_serve" "$work/tls-$set" < /dev/null > /dev/null
done
part() { cat "$work/tls-$1/$2"; printf '%%%%\n'; }
{ part a ostrela-ca.crt; part a ostrela-ca.key; part a server.crt; part a server.key; } > "$out/as-made"
{ part a ostrela-ca.crt; part a ostrela-ca.key; } > "$out/ca-only"
{ part a ostrela-ca.crt; part b ostrela-ca.key; } > "$out/key-of-another-ca"
{ part a ostrela-ca.crt; part a ostrela-ca.key; part b server.crt; part b server.key; } > "$out/server-of-another-ca"
{ part a ostrela-ca.crt; part a ostrela-ca.key; part a server.crt; part b server.key; } > "$out/server-key-of-another"
{ head -c 300 "$work/tls-a/ostrela-ca.crt"; printf '%%%%\n'; part a ostrela-ca.key; } > "$out/cut-certificate"
{ printf -- '-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n%%%%\n'
  printf -- '-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n%%%%\n'; } > "$out/no-pem"
printf '%%%%\n%%%%\n%%%%\n%%%%\n' > "$out/empty-files"
# A CA certificate of another subject than its issuer, signed by an
# algorithm no one knows (its key still fits): the certificates are made, and
# the server's TLS refuses the CA.
python3 - "$work/tls-a" "$out/ca-signed-unknown-way" <<'PY'
import base64, sys
folder, target = sys.argv[1:]
pem = open(folder + '/ostrela-ca.crt').read()
der = bytearray(base64.b64decode(''.join(l for l in pem.splitlines() if not l.startswith('-----'))))
der[der.rfind(b'Ostrela Local CA') + 8] = ord('X')  # the subject's, after the issuer's
der[der.rfind(b'\x2a\x86\x48\xce\x3d\x04\x03\x02') + 3] = 0xcd  # the signature's ecdsa-with-SHA256
text = base64.b64encode(bytes(der)).decode()
cert = '-----BEGIN CERTIFICATE-----\n' + '\n'.join(text[i:i + 64] for i in range(0, len(text), 64)) \
    + '\n-----END CERTIFICATE-----\n'
open(target, 'w').write(cert + '%%\n' + open(folder + '/ostrela-ca.key').read() + '%%\n')
PY

# remote_theme_files: the theme atlas and image tools/remote_theme made (in
# resources/), a colour button's atlas over the same image, and regions
# outside the image, of odd numbers or of no numbers.
fresh remote_theme_files
theme=$here/../../resources/remote_theme/images
{ cat "$theme/defaulttheme.atlas"; printf '\n%%%%\n'; cat "$theme/defaulttheme-0.png"; } > "$out/default-theme"
atlas() { printf '%s\n%%%%\n' "$1"; cat "$theme/defaulttheme-0.png"; }
atlas '{"defaulttheme-0.png": {"button_pressed": [0, 0, 32, 32]}}' > "$out/colour-button"
atlas '{"defaulttheme-0.png": {"button": [-40, 500, 64, 32], "textinput": [60, -10, 64, 32]}}' > "$out/regions-outside"
atlas '{"defaulttheme-0.png": {"button": [0.0, 4.0, 8.0, 2.0], "textinput": [0.5, 0, 1, 1]}}' > "$out/real-numbers"
atlas '{"defaulttheme-0.png": {"button": [0, 0, 0, 32], "textinput": [0, 0, 1]}}' > "$out/empty-and-short"
atlas '{"defaulttheme-0.png": [0, 0, 1, 1]}' > "$out/not-an-object"
atlas '{"other.png": {"button": [0, 0, 1, 1]}}' > "$out/missing-image"
# Regions that once asked for a crop of 10^16 pixels, and whose top passed the range of int.
atlas '{"defaulttheme-0.png": {"button": [0, 0, 100000000, 100000000]}}' > "$out/reproducer-region-of-no-image"
atlas '{"defaulttheme-0.png": {"button": [0, -2147483648, 1, 1]}}' > "$out/reproducer-region-past-int"
