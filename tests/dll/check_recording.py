#!/usr/bin/env python3
"""Records a bundled camera stream with the Windows DLL (under wine) and checks the AVI with
ffprobe and ffmpeg: no warning, the codec, compressor code and picture size of the stream's
video (H.264 or H.265), every video frame equal to the stream's, the index's key frames where
ffprobe finds them in the elementary stream, and the audio track equal to ffmpeg's own G.711
decoding of the stream's audio payloads. Then records the stream's first bytes, at several
lengths, with a client that ends without closing: each file must still be an AVI file with its
audio stream whose frames are the stream's first ones, all but at most one second's worth (25
frames) of those fed.

usage: check_recording.py WINE RECORD_EXE STREAM WORKDIR"""
import os
import struct
import subprocess
import sys


def video_ends(data):
    """The stream offset just past each video packet."""
    ends, pos = [], 0
    while pos + 4 <= len(data):
        if data[pos:pos + 4] == b"\x00\x00\x01\xb7":
            end = pos + 28 + struct.unpack_from("<I", data, pos + 24)[0]
            if data[pos + 8] != 8:
                ends.append(end)
            pos = end
        else:
            pos += 19
    return ends


def split_stream(data):
    """The video payloads and the (audio coding, payload) pairs of a camera stream."""
    video, audio, pos = [], [], 0
    while pos + 4 <= len(data):
        code = data[pos:pos + 4]
        if code in (b"\x00\x00\x01\xb6", b"\x00\x00\x01\xc6"):
            pos += 19
        elif code == b"\x00\x00\x01\xb7":
            length = struct.unpack_from("<I", data, pos + 24)[0]
            payload = data[pos + 28:pos + 28 + length]
            if data[pos + 8] == 8:
                audio.append((data[pos + 9], payload))
            else:
                video.append(payload)
            pos += 28 + length
        else:
            sys.exit("stream: no record at offset %d" % pos)
    return video, audio


def run(args, **kw):
    return subprocess.run(args, capture_output=True, check=False, **kw)


def warnings(stderr):
    """ffmpeg's command line notes a guessed channel layout for every mono WAVEFORMATEX stream,
    its own AVI files included; any other line is a real warning."""
    return [l for l in stderr.decode().splitlines() if not l.startswith("Guessed Channel Layout")]


def frame_hashes(path, fmt=None):
    args = ["ffmpeg", "-nostdin", "-v", "warning"] + (["-f", fmt] if fmt else []) + ["-i", path, "-map", "0:v", "-f", "framemd5", "-"]
    r = run(args)
    if r.returncode != 0 or warnings(r.stderr):
        sys.exit("ffmpeg on %s: %s" % (path, r.stderr.decode()))
    return [line.rsplit(b",", 1)[1].strip() for line in r.stdout.splitlines() if line and not line.startswith(b"#")]


def codec_of(video):
    """ffmpeg's name of the elementary stream's codec: an H.265 VPS or SPS (two-byte NAL header
    40 01 or 42 01) in front of the first payload's slices says hevc."""
    first = video[0] if video else b""
    return "hevc" if b"\x00\x00\x01\x40\x01" in first[:64] or b"\x00\x00\x01\x42\x01" in first[:64] else "h264"


def key_flags(path, fmt=None):
    args = ["ffprobe", "-v", "error"] + (["-f", fmt] if fmt else []) + ["-select_streams", "v", "-show_entries",
                                                                       "packet=flags", "-of", "csv=p=0", path]
    r = run(args)
    return [line.startswith(b"K") for line in r.stdout.split()]


def video_header(avi):
    """Compressor codes of the video stream header and bitmap header, and the main header's size."""
    data = open(avi, "rb").read(2048)
    return data[112:116].decode("latin-1"), data[196:200].decode("latin-1"), struct.unpack_from("<II", data, 64)


def main():
    wine, exe, stream_path, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    avi = os.path.join(work, "dll-sample.avi")
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    r = run([wine, exe, stream_path, avi, "4093"], env=env)
    if r.returncode != 0:
        sys.exit("record_stream failed: %s" % r.stderr.decode())

    data = open(stream_path, "rb").read()
    video, audio = split_stream(data)
    codec = codec_of(video)
    es = os.path.join(work, "sample." + codec)
    open(es, "wb").write(b"".join(video))
    failures = []

    probe = run(["ffprobe", "-v", "warning", "-count_frames", "-show_entries",
                 "stream=codec_type,codec_name,nb_read_frames,sample_rate,channels", "-of", "compact=p=0:nk=1", avi])
    if probe.returncode != 0 or probe.stderr:
        failures.append("ffprobe: %s" % probe.stderr.decode())
    streams = [line.split("|") for line in probe.stdout.decode().split()]
    if [codec, "video", str(len(video))] not in streams:
        failures.append("video stream: %s (expected %s with %d frames)" % (streams, codec, len(video)))
    size = run(["ffprobe", "-v", "error", "-f", codec, "-show_entries", "stream=width,height", "-of", "csv=p=0", es])
    want_code = {"h264": "H264", "hevc": "H265"}[codec]
    handler, compression, avih_size = video_header(avi)
    if handler != want_code or compression != want_code:
        failures.append("compressor codes %r %r (expected %s)" % (handler, compression, want_code))
    if "%d,%d" % avih_size != size.stdout.decode().strip():
        failures.append("header size %dx%d, the stream's %s" % (avih_size + (size.stdout.decode().strip(),)))
    if key_flags(avi) != key_flags(es, codec):
        failures.append("index key frames differ from ffprobe's key packets of the elementary stream")
    if audio and not any(f[:4] == ["pcm_s16le", "audio", "8000", "1"] for f in streams):
        failures.append("audio stream: %s" % streams)

    if frame_hashes(avi) != frame_hashes(es, codec):
        failures.append("video frames differ from the stream's %s" % codec)

    if audio:
        codings = {c for c, _ in audio}
        law = {1: "alaw", 2: "mulaw"}.get(codings.pop()) if len(codings) == 1 else None
        if law and all(len(p) == 320 for _, p in audio):
            raw = os.path.join(work, "audio.g711")
            open(raw, "wb").write(b"".join(p for _, p in audio))
            ref = run(["ffmpeg", "-nostdin", "-v", "error", "-f", law, "-ar", "8000", "-ac", "1", "-i", raw, "-f", "s16le", "-"])
            got = run(["ffmpeg", "-nostdin", "-v", "error", "-i", avi, "-map", "0:a", "-f", "s16le", "-"])
            if ref.returncode or got.returncode or ref.stdout != got.stdout:
                failures.append("audio track differs from ffmpeg's %s decoding (%d / %d bytes)" % (law, len(got.stdout), len(ref.stdout)))

    es_hashes = frame_hashes(es, codec)
    ends = video_ends(data)
    for stop in (ends[0] + 400, len(data) // 3, len(data) // 2 + 7, len(data) - 300):
        cut = os.path.join(work, "unclosed-%d.avi" % stop)
        r = run([wine, exe, stream_path, cut, "4093", str(stop)], env=env)
        if r.returncode != 0:
            failures.append("record_stream ending after %d bytes failed: %s" % (stop, r.stderr.decode()))
            continue
        fed = sum(1 for e in ends if e <= stop)
        probe = run(["ffprobe", "-v", "error", "-show_entries", "format=format_name:stream=codec_name",
                     "-of", "compact=p=0:nk=1", cut])
        if probe.stdout.decode().split() != [codec, "pcm_s16le", "avi"]:
            failures.append("unclosed after %d bytes: ffprobe sees %s %s" % (stop, probe.stdout.decode().split(), probe.stderr.decode()))
        got = frame_hashes(cut)
        if len(got) < max(1, fed - 25) or got != es_hashes[:len(got)]:
            failures.append("unclosed after %d bytes: %d frames of %d fed, or not the stream's first" % (stop, len(got), fed))

    if failures:
        sys.exit("\n".join(failures))
    print("DLL recording: %d %s video frames, %d audio packets, checked by ffprobe and ffmpeg, also unclosed"
          % (len(video), codec, len(audio)))


if __name__ == "__main__":
    main()
