#!/usr/bin/env python3
"""serve's browser view in Debian's Chromium (headless, driven by chromedriver), against vxavi
serve recording simulated cameras on loopback, and its streams read back by ffmpeg.

  live_view.py VXAVI CAMERA_SIM WORKDIR [streams|browser]

streams  live.mp4 and play.mp4?from= decode with ffmpeg frame for frame to the pictures the
         simulator sent, from their first frame on; a camera's audio is in them as AAC, as long as
         the pictures and in step with them (the simulator's tone marks lie at the pictures they
         came with), and left out with ?audio=0; clip.mp4 and clip.mkv by wall-clock time hold
         the frames of their span; a span with nothing in it is a 404 with a reason (no browser).
browser  four H.264 tiles play (videoWidth the stream's, currentTime going on, no frame the
         decoder found corrupt), one of them with B-frames, one whose picture size changes; with
         its sound on, a camera's tile decodes its audio and still keeps to the live edge (muted
         tiles take the pictures alone); a camera that drops its connection plays again without
         the page being loaded again, and its outage is drawn and listed with the reason the
         index gives; an
         H.265 camera's tile says in words that the browser cannot play it; a click on the
         timeline at a time shows the picture recorded then. Exit 77 when there is no Chromium.

Every wait is on a condition polled in short steps with a bound (a hang becomes a failure, never
a pass), and fails at once with the child's status when serve or a simulator ends.
"""
import atexit
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

VXAVI, SIM, WORK = sys.argv[1:4]
MODE = sys.argv[4] if len(sys.argv) > 4 else "browser"
LIMIT = 60.0  # no single wait lasts longer, whatever the load
EPOCH_MS = 1577836800000  # the streams' media time 0 (2020-01-01T00:00:00Z)
CHILDREN = []


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


@atexit.register
def end_children():
    for p in CHILDREN:
        if p.poll() is None:
            p.kill()
            p.wait()


class Child:
    """A child process whose output lines a thread collects."""

    def __init__(self, args, name, stdin=False):
        self.name = name
        self.p = subprocess.Popen(args, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, bufsize=1)
        CHILDREN.append(self.p)
        self.lines = []
        self.cv = threading.Condition()
        for stream in (self.p.stdout, self.p.stderr):
            threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()

    def alive(self):
        if self.p.poll() is not None:
            fail("%s ended with status %s:\n%s" % (self.name, self.p.returncode, "\n".join(self.lines[-25:])))

    def line(self, pred, what):
        deadline = time.monotonic() + LIMIT
        with self.cv:
            while True:
                for l in self.lines:
                    if pred(l):
                        return l
                self.alive()
                if time.monotonic() > deadline:
                    fail("%s: no %s in %.0f s" % (self.name, what, LIMIT))
                self.cv.wait(0.2)


def wait_for(what, check, children, step=0.1, limit=LIMIT):
    """Polls check() until it gives a true value; a child that ends fails the wait at once."""
    deadline = time.monotonic() + limit
    last = None
    while True:
        for c in children:
            c.alive()
        last = check()
        if last:
            return last
        if time.monotonic() > deadline:
            fail("no %s in %.0f s" % (what, limit))
        time.sleep(step)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args), check=True)


def frame_hashes(path, extra=()):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error"] + list(extra) + ["-i", path, "-map", "0:v", "-f", "framemd5", "-"],
                       capture_output=True, text=True)
    return [l.rsplit(",", 1)[1].strip() for l in r.stdout.splitlines() if l and not l.startswith("#")], r.stderr


def make_videos():
    """The simulated cameras' pictures: ffmpeg's test pattern in the kinds a camera sends."""
    v = {}
    v["plain"] = os.path.join(WORK, "plain.h264")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "8", "-c:v", "libx264", "-preset", "ultrafast",
           "-g", "25", "-bf", "0", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", v["plain"])
    v["bframes"] = os.path.join(WORK, "bframes.h264")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25", "-t", "8", "-c:v", "libx264", "-preset", "fast",
           "-g", "25", "-bf", "3", "-x264-params", "aud=1:b-pyramid=normal", "-pix_fmt", "yuv420p", v["bframes"])
    # Two picture sizes one after the other: looped, the size changes every 3 s.
    small, large = os.path.join(WORK, "small.h264"), os.path.join(WORK, "large.h264")
    for path, size in ((small, "320x240"), (large, "480x272")):
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%s:rate=25" % size, "-t", "3", "-c:v", "libx264", "-preset",
               "ultrafast", "-g", "25", "-bf", "0", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", path)
    v["sizes"] = os.path.join(WORK, "sizes.h264")
    with open(v["sizes"], "wb") as out:
        for path in (small, large):
            with open(path, "rb") as f:
                out.write(f.read())
    # Open groups, three B-frames in front of every key frame (one each 24 pictures): H.264 with
    # one IDR picture and then I pictures behind recovery points, H.265 with CRA pictures.
    v["opengop"] = os.path.join(WORK, "opengop.h264")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "8", "-c:v", "libx264", "-preset", "fast", "-bf", "3",
           "-x264-params", "aud=1:open_gop=1:keyint=24:min-keyint=24:scenecut=0:b-adapt=0", "-pix_fmt", "yuv420p",
           v["opengop"])
    cra = os.path.join(WORK, "cra.h265")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "8", "-c:v", "libx265", "-preset", "ultrafast",
           "-x265-params", "log-level=error:keyint=24:min-keyint=24:scenecut=0:bframes=3:open-gop=1", "-pix_fmt", "yuv420p",
           "-f", "hevc", cra)
    v["cra"] = cra
    hevc = os.path.join(WORK, "hevc.h265")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx265", "-preset", "ultrafast",
           "-x265-params", "log-level=error:keyint=25:bframes=0", "-pix_fmt", "yuv420p", "-f", "hevc", hevc)
    v["hevc"] = os.path.join(WORK, "hevc.stream")
    subprocess.run([VXAVI, "mkstream", "--video", hevc, v["hevc"]], check=True, capture_output=True)
    return v


class Sim(Child):
    def __init__(self, video, name, audio=False):
        super().__init__([SIM, "--video", video, "--listen", "127.0.0.1:0"] + ([] if audio else ["--no-audio"]), name,
                         stdin=True)
        self.port = json.loads(self.line(lambda l: '"listening"' in l, "listening port"))["port"]

    def send(self, command):
        self.p.stdin.write(command + "\n")
        self.p.stdin.flush()

    def events(self, kind):
        with self.cv:
            return [json.loads(l) for l in self.lines if l.startswith("{") and json.loads(l).get("event") == kind]


class Serve(Child):
    def __init__(self, cameras, storage):
        args = [VXAVI, "serve", "--storage", storage, "--segment-time", "2s", "--http", "127.0.0.1:0"]
        for name, source in cameras:
            args += ["--camera", "%s=%s" % (name, source)]
        super().__init__(args, "vxavi serve")
        self.port = int(self.line(lambda l: " http: serving on " in l, "the HTTP port").rsplit(":", 1)[1])

    def get(self, path):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path), timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def cameras(self):
        status, body = self.get("/api/cameras")
        if status != 200:
            fail("/api/cameras: %d" % status)
        return {c["name"]: c for c in json.loads(body)["cameras"]}

    def index(self, name):
        path = os.path.join(self.storage, name, "index.jsonl")
        if not os.path.exists(path):
            return []
        segs = []
        with open(path) as f:
            for line in f:
                o = json.loads(line)
                if "file" in o and not o.get("removed"):
                    segs.append(o)
        return segs


def start(cameras, folder="storage"):
    storage = os.path.join(WORK, folder)
    serve = Serve(cameras, storage)
    serve.storage = storage
    return serve


def read_stream(serve, path, fragments):
    """A streamed MP4's init segment and its first whole fragments."""
    out = bytearray()
    count = 0
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (serve.port, path), timeout=LIMIT) as r:
        while count < fragments:
            head = r.read(8)
            if len(head) < 8:
                break
            size = int.from_bytes(head[:4], "big")
            body = r.read(size - 8)
            if len(body) < size - 8:
                break
            out += head + body
            if head[4:8] == b"mdat":
                count += 1
    return bytes(out)


def timed_frames(path):
    """The pictures of an MP4 as (presentation time in s, hash), in the order shown."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-copyts", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                        "-enc_time_base", "-1", "-f", "framemd5", "-"], capture_output=True, text=True)
    tb = 90000
    out = []
    for l in r.stdout.splitlines():
        if l.startswith("#tb 0:"):
            tb = int(l.split("/")[1])
        elif l and not l.startswith("#"):
            f = [x.strip() for x in l.split(",")]
            out.append((int(f[2]) / tb, f[5]))
    return out, r.stderr


def audio_of(path):
    """An MP4's audio track: (codec, rate, the time of its first sample, its samples), the track's
    frames checked to follow one another without a hole."""
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name,sample_rate",
                        "-show_entries", "frame=pts,nb_samples", "-of", "json", path], capture_output=True, text=True)
    info = json.loads(r.stdout or "{}")
    if not info.get("streams"):
        return None
    codec, rate = info["streams"][0]["codec_name"], int(info["streams"][0]["sample_rate"])
    frames = info.get("frames", [])
    for a, b in zip(frames, frames[1:]):
        if int(b["pts"]) != int(a["pts"]) + int(a["nb_samples"]):
            fail("%s: the audio has a hole or an overlap at %s" % (path, a["pts"]))
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-ac", "1", "-"],
                         capture_output=True).stdout
    import array
    samples = array.array("h", pcm)
    return codec, rate, int(frames[0]["pts"]) / rate if frames else 0.0, samples


def tone_onsets(samples, rate, start):
    """Where the simulator's tone marks begin: the first loud sample after 20 ms of quiet."""
    quiet, onsets = rate, []
    for i, x in enumerate(samples):
        if abs(x) > 8000:
            if quiet >= rate // 50:
                onsets.append(start + i / rate)
            quiet = 0
        else:
            quiet += 1
    return onsets


def check_audio(name, path, source, frames):
    """The audio of a stream whose pictures are frames (time, hash) of the looped source: AAC, as
    long as the pictures, each tone mark where the picture it was sent with (every 25th of the
    loop) is shown. Returns the largest distance between a mark and its picture."""
    a = audio_of(path)
    if a is None:
        fail("%s has no audio track" % name)
    codec, rate, start, samples = a
    if codec != "aac" or rate != 96000:
        fail("%s: audio %s at %d Hz, not AAC at 96 kHz" % (name, codec, rate))
    end = start + len(samples) / rate
    interval = frames[1][0] - frames[0][0]
    v_start, v_end = frames[0][0], frames[-1][0] + interval
    # The encoder's first frame stands before the first picture (its look-ahead); the track may
    # end a frame or two of AAC before the pictures do (what the encoder still held).
    if start > v_start + 0.001 or start < v_start - 0.05 or end < v_end - 0.1 or end > v_end + 0.1:
        fail("%s: audio from %.3f to %.3f s, pictures from %.3f to %.3f s" % (name, start, end, v_start, v_end))
    at = cyclic_run([h for _, h in frames], source)
    if at is None:
        fail("%s: the pictures are not the simulator's in a row" % name)
    marks = [t for k, (t, _) in enumerate(frames) if (at + k) % len(source) % 25 == 0 and start + 0.005 < t < end - 0.05]
    onsets = [t for t in tone_onsets(samples, rate, start) if start + 0.005 < t < end - 0.05]
    if len(marks) < 2 or len(onsets) != len(marks):
        fail("%s: tone marks heard at %s s, pictures that came with one at %s s" % (
            name, ", ".join("%.3f" % (t - start) for t in onsets), ", ".join("%.3f" % (t - start) for t in marks)))
    worst = max(abs(o - m) for o, m in zip(onsets, marks))
    if worst > 0.02:
        fail("%s: a tone mark lies %.0f ms from the picture it came with" % (name, worst * 1000))
    return worst, end - start, v_end - v_start


def cyclic_run(got, source):
    """Where got lies in source looped, as a run of consecutive pictures; None when it does not."""
    n = len(source)
    for start in range(n):
        if all(got[k] == source[(start + k) % n] for k in range(len(got))):
            return start
    return None


def first_key_picture(path):
    """The picture of a recording's first key frame: its first I picture in display order (an
    open group's leading pictures, which show before it, are B pictures)."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-vf", "select=eq(pict_type\\,I)",
                        "-frames:v", "1", "-f", "framemd5", "-"], capture_output=True, text=True)
    got = [l.rsplit(",", 1)[1].strip() for l in r.stdout.splitlines() if l and not l.startswith("#")]
    return got[0] if got else None


def check_streams():
    videos = make_videos()
    plain_hashes, _ = frame_hashes(videos["plain"])
    bf_hashes, _ = frame_hashes(videos["bframes"])
    og_hashes, _ = frame_hashes(videos["opengop"])
    cra_hashes, _ = frame_hashes(videos["cra"])
    sims = {"a": Sim(videos["plain"], "camera a"), "c": Sim(videos["bframes"], "camera c"),
            "o": Sim(videos["opengop"], "camera o"), "r": Sim(videos["cra"], "camera r")}
    serve = start([(n, "tcp://127.0.0.1:%d" % s.port) for n, s in sims.items()])
    children = [serve] + list(sims.values())
    # Every picture sent must decode (-xerror): at an open group's key frame the pictures that
    # refer to the group before are not sent.
    strict = ("-xerror",)
    for name, source, spacing in (("a", plain_hashes, 25), ("c", bf_hashes, 25), ("o", og_hashes, 24), ("r", cra_hashes, 24)):
        wait_for("3 segments of camera %s" % name, lambda: len(serve.index(name)) >= 3, children)
        # Live: from the newest key frame on, every frame as sent.
        live = os.path.join(WORK, "live-%s.mp4" % name)
        with open(live, "wb") as f:
            f.write(read_stream(serve, "/cameras/%s/live.mp4" % name, 60))
        got, err = frame_hashes(live, strict)
        live_frames = len(got)
        if err.strip():
            fail("live.mp4 of %s does not decode cleanly: %s" % (name, err.strip()[:300]))
        if len(got) < 50:
            fail("live.mp4 of %s: %d frames" % (name, len(got)))
        # A read cut in decoding order may lack the last pictures before those shown last (B-frames).
        at = cyclic_run(got[:-5], source)
        if at is None:
            fail("live.mp4 of %s: the %d frames are not the simulator's in a row" % (name, len(got)))
        if at % spacing != 0:
            fail("live.mp4 of %s begins at frame %d, no key frame" % (name, at))
        # From a recorded time on: from the key frame at or before it, on into the live view.
        seg = serve.index(name)[1]
        from_ms = iso_ms(seg["start"]) + 500
        play = os.path.join(WORK, "play-%s.mp4" % name)
        with open(play, "wb") as f:
            f.write(read_stream(serve, "/cameras/%s/play.mp4?from=%s" % (name, iso(from_ms)), 120))
        got, err = frame_hashes(play, strict)
        if err.strip():
            fail("play.mp4 of %s does not decode cleanly: %s" % (name, err.strip()[:300]))
        seg_file = os.path.join(serve.storage, name, seg["file"])
        if not got or got[0] != first_key_picture(seg_file):
            fail("play.mp4 of %s from %s does not begin with the segment's first (key) frame" % (name, iso(from_ms)))
        play_at = cyclic_run(got[:-5], source)
        if len(got) < 100 or play_at is None:
            fail("play.mp4 of %s: %d frames, not the simulator's in a row" % (name, len(got)))
        if play_at % spacing != 0:
            fail("play.mp4 of %s begins at frame %d, no key frame" % (name, play_at))
        print("%s: live.mp4 %d frames from frame %d, play.mp4 %d frames from %s: as sent" % (name, live_frames, at, len(got), seg["start"]))
    # Nothing recorded then: a reason, never an empty file.
    status, body = serve.get("/cameras/a/play.mp4?from=2099-01-01T00:00:00Z")
    if status != 404 or "error" not in json.loads(body):
        fail("play.mp4 from after the recording: %d %r" % (status, body[:200]))
    # A clip by wall-clock time: export's, two seconds of frames, a download.
    seg = serve.index("a")[1]
    from_ms = iso_ms(seg["start"])
    for ext in ("mp4", "mkv"):
        status, body = serve.get("/cameras/a/clip.%s?from=%s&to=%s" % (ext, iso(from_ms), iso(from_ms + 2000)))
        clip = os.path.join(WORK, "clip." + ext)
        with open(clip, "wb") as f:
            f.write(body)
        got, err = frame_hashes(clip)
        if status != 200 or err.strip() or not 45 <= len(got) <= 55 or cyclic_run(got, plain_hashes) is None:
            fail("clip.%s of 2 s: status %d, %d frames, %s" % (ext, status, len(got), err.strip()[:200]))
    print("clip.mp4 and clip.mkv of 2 s: %d frames as sent" % len(got))
    status, body = serve.get("/cameras/a/clip.mp4?from=2001-01-01T00:00:00Z&to=2001-01-01T00:01:00Z")
    if status != 404 or "error" not in json.loads(body):
        fail("a clip of a span with nothing in it: %d %r" % (status, body[:200]))
    check_stream_audio(videos["plain"], plain_hashes)
    print("OK: live.mp4 and play.mp4 decode frame for frame")


def top_boxes(data, kind):
    n, at = 0, 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        if size < 8:
            break
        n += data[at + 4:at + 8] == kind
        at += size
    return n


def check_stream_audio(video, source):
    """A camera with audio: live.mp4 and play.mp4 carry it, in step; ?audio=0 leaves it out.
    play.mp4 from the newest closed segment goes on live where the recording ends with the very
    next frame: every picture once, 40 ms apart, one init segment, the audio in step across."""
    sim = Sim(video, "camera s", audio=True)
    serve = start([("s", "tcp://127.0.0.1:%d" % sim.port)], "storage-audio")
    children = [serve, sim]
    wait_for("2 segments of camera s", lambda: len(serve.index("s")) >= 2, children)
    # Audio fragments come between the pictures' (about four of AAC at 96 kHz for one picture at 25 fps).
    for what, path, fragments in (("live.mp4", "/cameras/s/live.mp4", 350),
                                  ("play.mp4", "/cameras/s/play.mp4?from=%s" % iso(iso_ms(serve.index("s")[0]["start"])), 350)):
        out = os.path.join(WORK, "audio-" + what)
        with open(out, "wb") as f:
            f.write(read_stream(serve, path, fragments))
        frames, err = timed_frames(out)
        if err.strip() or len(frames) < 50:
            fail("%s with audio: %d pictures, %s" % (what, len(frames), err.strip()[:300]))
        worst, a_len, v_len = check_audio(what, out, source, frames)
        print("s: %s: %d pictures (%.2f s) and %.2f s of AAC, tone marks within %.1f ms of their pictures" % (
            what, len(frames), v_len, a_len, worst * 1000))
        muted = os.path.join(WORK, "muted-" + what)
        with open(muted, "wb") as f:
            f.write(read_stream(serve, path + ("&" if "?" in path else "?") + "audio=0", 60))
        frames, err = timed_frames(muted)
        if audio_of(muted) is not None or err.strip() or len(frames) < 50 or cyclic_run([h for _, h in frames], source) is None:
            fail("%s?audio=0: %d pictures, an audio track: %s, %s" % (what, len(frames), audio_of(muted) is not None, err.strip()[:200]))
    # The segment being written more than a key frame spacing (1 s) old: joining the live view at
    # its newest key frame would leave out the pictures between.
    def newest_closed_old_enough():
        segs = serve.index("s")
        age = time.time() * 1000 - iso_ms(segs[-1]["end"])
        return 1200 < age < 1700 and segs[-1]
    seg = wait_for("the segment being written 1.2 s old", newest_closed_old_enough, children, step=0.02)
    out = os.path.join(WORK, "audio-play-to-live.mp4")
    data = read_stream(serve, "/cameras/s/play.mp4?from=%s" % iso(iso_ms(seg["start"])), 800)
    with open(out, "wb") as f:
        f.write(data)
    frames, err = timed_frames(out)
    first, _ = frame_hashes(os.path.join(serve.storage, "s", seg["file"]))
    hashes = [h for _, h in frames]
    steps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
    if err.strip() or len(frames) < 140 or hashes[0] != first[0] or cyclic_run(hashes, source) is None:
        fail("play.mp4 into live: %d pictures, from the segment's first: %s, the simulator's in a row: %s; %s" % (
            len(frames), hashes[:1] == first[:1], cyclic_run(hashes, source) is not None, err.strip()[:200]))
    if max(abs(x - 0.04) for x in steps) > 0.003 or top_boxes(data, b"moov") != 1:
        fail("play.mp4 into live: pictures %.1f to %.1f ms apart, %d init segments" % (
            min(steps) * 1000, max(steps) * 1000, top_boxes(data, b"moov")))
    worst, _, _ = check_audio("play.mp4 into live", out, source, frames)
    print("s: play.mp4 from %s: %d pictures from the recording on into live, each once, %.1f to %.1f ms apart, one init "
          "segment, tone marks within %.1f ms" % (seg["start"], len(frames), min(steps) * 1000, max(steps) * 1000,
                                                  worst * 1000))
    serve.p.terminate()
    serve.p.wait()
    sim.p.kill()


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms / 1000)) + ".%03dZ" % (int(ms) % 1000)


def iso_ms(text):
    from datetime import datetime
    return datetime.fromisoformat(text).timestamp() * 1000


# ---------------------------------------------------------------------------------------------

def browser():
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(chromium) or not os.path.exists(driver):
        print("SKIP: no chromium or chromedriver")
        sys.exit(77)
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    o = webdriver.ChromeOptions()
    o.binary_location = chromium
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
              "--user-data-dir=" + tempfile.mkdtemp(dir=WORK), "--window-size=1400,1000"]:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver), options=o)


TILES_JS = """return [...document.querySelectorAll('video')].map(v => {
  const q = v.getVideoPlaybackQuality(), m = v.parentElement.querySelector('.message');
  return {id: v.id, width: v.videoWidth, height: v.videoHeight, time: v.currentTime, error: v.error && v.error.message,
          corrupted: q.corruptedVideoFrames, frames: q.totalVideoFrames,
          message: m.hidden ? '' : m.textContent};
});"""


def tiles(d):
    return {t["id"]: t for t in d.execute_script(TILES_JS)}


def check_browser():
    videos = make_videos()
    sims = {"a": Sim(videos["plain"], "camera a", audio=True), "b": Sim(videos["plain"], "camera b"),
            "c": Sim(videos["bframes"], "camera c"), "d": Sim(videos["sizes"], "camera d")}
    cams = [(n, "tcp://127.0.0.1:%d" % s.port) for n, s in sims.items()] + [("e", videos["hevc"])]
    serve = start(cams)
    children = [serve] + list(sims.values())
    for n in sims:
        wait_for("camera %s recording" % n, lambda: serve.cameras()[n]["state"] == "recording", children)
    d = browser()
    try:
        run_browser(d, serve, sims, children)
    except SystemExit:
        for e in d.get_log("browser")[-20:]:
            print("browser:", e.get("message"))
        raise
    finally:
        d.quit()


def run_browser(d, serve, sims, children):
    d.get("http://127.0.0.1:%d/" % serve.port)
    d.execute_script("window.loadMark = 'first load';")
    widths = {"a": 320, "b": 320, "c": 352}

    # Four H.264 tiles play: the stream's picture size, time going on, no corrupt frame.
    def playing(names):
        before = tiles(d)
        time.sleep(0.5)
        after = tiles(d)
        return all(n in after and after[n]["time"] > before[n]["time"] + 0.2 and not after[n]["error"] and
                   after[n]["corrupted"] == 0 and (n not in widths or after[n]["width"] == widths[n]) for n in names)

    wait_for("the four H.264 tiles playing", lambda: playing(["a", "b", "c", "d"]), children, step=0)
    t = tiles(d)
    print("tiles playing: " + ", ".join("%s %dx%d at %.2f" % (n, t[n]["width"], t[n]["height"], t[n]["time"]) for n in "abcd"))
    # The live edge: each within a second of the newest frame, on the wall clock.
    lag = d.execute_script("return [...document.querySelectorAll('video')].filter(v => v.buffered.length)"
                           ".map(v => Date.now() - (%d + v.currentTime * 1000));" % EPOCH_MS)
    print("behind the wall clock (ms): " + ", ".join("%.0f" % x for x in lag))

    # The H.265 tile says why it shows nothing.
    msg = wait_for("the H.265 tile's message", lambda: "H.265" in tiles(d)["e"]["message"] and tiles(d)["e"]["message"], children)
    print("H.265 tile: " + msg)

    # The picture size changes on camera d (every 3 s): both sizes are shown, the tile plays on.
    seen = set()
    wait_for("both picture sizes on camera d", lambda: seen.add(tiles(d)["d"]["width"]) or {320, 480} <= seen, children)
    wait_for("camera d playing after its size changes", lambda: playing(["d"]), children, step=0)

    # Camera a's sound on: its stream is opened again with the audio track, which Chromium
    # decodes, and the pictures still go on near the live edge. The muted tiles took no audio.
    d.find_element("css selector", "section[data-camera='a'] .sound").click()
    wait_for("camera a's stream with its audio", lambda: d.execute_script(
        "const p = tiles.get('a').player; return p.attached === p.generation && /mp4a/.test(p.type);"), children)
    heard = lambda: d.execute_script("return document.getElementById('a').webkitAudioDecodedByteCount;")
    first = wait_for("camera a's audio decoded", heard, children)
    wait_for("more of camera a's audio decoded", lambda: heard() > first, children)
    wait_for("camera a playing with its sound", lambda: playing(["a"]), children, step=0)
    edge = wait_for("camera a within half a second of its newest frame", lambda: d.execute_script(
        "const v = document.getElementById('a'), r = v.buffered;"
        "const behind = r.length ? r.end(r.length - 1) - v.currentTime : 99;"
        "return behind < 0.5 && !v.muted && [behind, Date.now() - (%d + v.currentTime * 1000)];" % EPOCH_MS), children)
    muted = d.execute_script("return ['b', 'c', 'd'].map(n => document.getElementById(n).webkitAudioDecodedByteCount);")
    if any(muted):
        fail("muted tiles decoded audio: %s" % muted)
    print("camera a with its sound: %d bytes of audio decoded, %.0f ms behind its newest frame, %.0f ms behind the wall "
          "clock" % (heard(), edge[0] * 1000, edge[1]))

    # Camera a drops its connection and comes back: its tile plays again, the page never reloaded.
    sims["a"].send("refuse 2")
    wait_for("camera a reconnected", lambda: len(sims["a"].events("connected")) >= 2, children)
    back_ms = time.time() * 1000
    wait_for("camera a's tile playing past its return",
             lambda: tiles(d)["a"]["time"] * 1000 + EPOCH_MS > back_ms + 500 and playing(["a"]), children, step=0)
    if d.execute_script("return window.loadMark;") != "first load":
        fail("the page was loaded again")
    print("camera a: plays again after its outage without a reload")
    # The outage is in the index with its reason (the simulator closed the connection, then
    # refused it): the timeline, loaded again, draws it with that reason and the page lists it.
    why = wait_for("camera a's outage with its reason under its timeline", lambda: d.execute_script(
        "tiles.get('a').timeline.load();"
        "const s = document.querySelector(\"section[data-camera='a'] .timeline rect.outage[data-reason*='closed the connection']\");"
        "const li = [...document.querySelectorAll(\"section[data-camera='a'] .outages li\")].map(l => l.textContent)"
        "  .find(t => /closed the connection/.test(t));"
        "return s && li && [li, s.querySelector('title').textContent];"), children, step=0.5)
    print("camera a's outage: the page says '%s'; the timeline's title '%s'" % (why[0], why[1]))

    # A click on camera b's timeline at a time shows the picture recorded then.
    check_timeline_click(d, serve, children)
    print("OK")


# The first picture presented from the time asked for on: its media time.
FIRST_FROM_JS = """const v = document.getElementById(arguments[0]), want = arguments[1], done = arguments[arguments.length - 1];
const wall = want + 1577836800;
const player = tiles.get(arguments[0]).player;
let last = null;
const give_up = setTimeout(() => {
  const r = v.buffered, ranges = [];
  for (let i = 0; i < r.length; ++i) ranges.push([r.start(i), r.end(i)]);
  done({timeout: true, want, wantTime: player.wantTime, from: player.fromMs, time: v.currentTime, last, ranges,
        paused: v.paused, ready: v.readyState});
}, 30000);
const look = (now, meta) => {
  last = meta.mediaTime;
  // The stream the click asked for, once the player went to the time: not the frames of a stream
  // an earlier click opened, which play on until the new response arrives.
  const asked = player.fromMs !== null && Math.abs(player.fromMs / 1000 - wall) < 0.2 &&
                player.attached === player.generation;
  if (!asked || player.wantTime !== null || meta.mediaTime < want - 0.045 || meta.mediaTime > want + 2.0) {
    v.requestVideoFrameCallback(look);
    return;
  }
  clearTimeout(give_up);
  done({media: meta.mediaTime});
};
v.requestVideoFrameCallback(look);"""

# The picture a paused video shows, with its media time.
PICTURE_JS = """const v = document.getElementById(arguments[0]);
const c = document.createElement('canvas');
c.width = v.videoWidth; c.height = v.videoHeight;
const g = c.getContext('2d');
g.drawImage(v, 0, 0);
const px = g.getImageData(0, 0, c.width, c.height).data;
let s = '';
for (let i = 0; i < px.length; i += 4) s += String.fromCharCode(px[i], px[i + 1], px[i + 2]);
return {media: v.currentTime, paused: v.paused, width: c.width, height: c.height, rgb: btoa(s)};"""


def click_at(d, name, ms):
    """Clicks the tile's timeline where it draws the time ms."""
    from selenium.webdriver.common.action_chains import ActionChains
    svg = d.find_element("css selector", "section[data-camera='%s'] .timeline svg" % name)
    box = d.execute_script("const s = arguments[0], r = s.getBoundingClientRect(), v = s.viewBox.baseVal;"
                           "return {left: r.left, width: r.width, vx: v.x, vw: v.width, x0: +s.dataset.plotX0,"
                           " x1: +s.dataset.plotX1, from: +s.dataset.fromMs, to: +s.dataset.toMs, height: r.height};", svg)
    if not (box["from"] <= ms <= box["to"]):
        return False
    user_x = box["x0"] + (ms - box["from"]) / (box["to"] - box["from"]) * (box["x1"] - box["x0"])
    css_x = (user_x - box["vx"]) / box["vw"] * box["width"]
    ActionChains(d).move_to_element_with_offset(svg, int(round(css_x - box["width"] / 2)), 0).click().perform()
    return True


def check_timeline_click(d, serve, children):
    segs = wait_for("4 segments of camera b", lambda: len(serve.index("b")) >= 4 and serve.index("b"), children)
    seg = segs[1]
    start = iso_ms(seg["start"])
    step = (iso_ms(seg["end"]) - start) / (seg["frames"] - 1)
    # The middle of frame 25's turn on the screen (1 s into the segment).
    target = start + 25 * step + step / 2

    def choose_span(label):
        d.find_element("xpath", "//section[@data-camera='b']//div[@class='spans']/button[text()='%s']" % label).click()

    def timeline_for(lo, hi, span):
        return d.execute_script("const s = document.querySelector(\"section[data-camera='b'] .timeline svg\");"
                                "return s && +s.dataset.fromMs <= arguments[0] && +s.dataset.toMs >= arguments[1] &&"
                                " +s.dataset.toMs - +s.dataset.fromMs <= arguments[2];", lo, hi, span)

    choose_span("1 min")
    wait_for("a timeline of the last minute", lambda: timeline_for(target, target, 61000), children)
    click_at(d, "b", target)
    choose_span("10 s")
    wait_for("a 10 s timeline around the time", lambda: timeline_for(target - 4000, target + 4000, 11000), children)
    d.set_script_timeout(LIMIT)
    click_at(d, "b", target)
    first = d.execute_async_script(FIRST_FROM_JS, "b", (target - EPOCH_MS) / 1000)
    if first.get("timeout"):
        fail("no picture from %s on presented: %s" % (iso(target), json.dumps(first)))
    first_ms = first["media"] * 1000 + EPOCH_MS
    # A click on the picture pauses it (as a viewer stops to look): what it shows then is the
    # frame recorded at its time.
    d.find_element("id", "b").click()
    wait_for("camera b paused by the click", lambda: d.execute_script(
        "const p = tiles.get('b').player; return p.held && document.getElementById('b').paused;"), children)
    shot = d.execute_script(PICTURE_JS, "b")
    shown_ms = shot["media"] * 1000 + EPOCH_MS
    # The recorded frames around the one shown, from the segments' files, by their times.
    frames = []
    for s in serve.index("b"):
        s0 = iso_ms(s["start"])
        st = (iso_ms(s["end"]) - s0) / max(1, s["frames"] - 1)
        if s0 - 1000 <= shown_ms <= iso_ms(s["end"]) + 1000:
            frames.append((s, s0, st))
    # Chromium's colour conversion is not ffmpeg's: the picture shown is the recorded frame closest
    # to it, well apart from its neighbours.
    diffs = []
    pic = base64.b64decode(shot["rgb"])
    for s, s0, st in frames:
        k = round((shown_ms - s0) / st)
        for j in range(max(0, k - 3), min(s["frames"], k + 4)):
            raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(serve.storage, "b", s["file"]),
                                  "-vf", "select=eq(n\\,%d)" % j, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                 capture_output=True).stdout
            if len(raw) != len(pic):
                continue
            diff = sum(abs(a - b) for a, b in zip(raw[::7], pic[::7])) / (len(raw) / 7)
            # A paused player may show the frame whose turn comes within the display's next refresh.
            diffs.append((diff, s0 + j * st, abs(s0 + j * st - shown_ms) < st))
    diffs.sort()
    if not diffs:
        fail("no recorded frame near %s to compare with" % iso(shown_ms))
    best = diffs[0]
    if not best[2] or (len(diffs) > 1 and best[0] > 0.8 * diffs[1][0]):
        fail("the picture shown at %s is not the one recorded then (by difference: %s)" % (
            iso(shown_ms), ", ".join("%s %.1f" % (iso(t), x) for x, t, _ in diffs)))
    if abs(first_ms - target) > 45:
        fail("clicked at %s, the first picture shown is the one of %s" % (iso(target), iso(first_ms)))
    print("timeline click at %s: the first picture shown is the frame of %s; paused at %s it is the frame recorded "
          "then (mean difference %.1f of 255; its neighbours' %s)" % (iso(target), iso(first_ms), iso(shown_ms), best[0],
                                                                       ", ".join("%.1f" % x for x, _, _ in diffs[1:])))


if __name__ == "__main__":
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    if MODE == "streams":
        check_streams()
    else:
        check_browser()
