#!/usr/bin/env python3
"""A real browser plays what vxavi makes: headless Chromium opens a page that holds an exported
MP4 in a <video> element and an inspect timeline SVG, and reports back to this script's own
HTTP server what the page saw (duration, picture size, playback position; the SVG's key-frame
ticks and whether it drew anything).

  browser_check.py VXAVI STREAM WORKDIR [CHROMIUM]

STREAM "bframes" stands for a stream made here from libx264 with B-frames in a pyramid, whose
pictures the MP4 must carry in display order with composition offsets.

With VX_BROWSER_EXPORT set, the clip is exported from what it names instead of STREAM (for
example "INDEX.jsonl --from 10:00:01.5 --to 10:00:03.5": a clip from a recording's segments).
"""
import http.server
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

PAGE = """<!doctype html>
<html><body>
<video id="v" src="clip.mp4" muted playsinline preload="auto"></video>
<img id="s" src="timeline.svg">
<script>
const result = {};
function send() {
  fetch('/result', {method: 'POST', body: JSON.stringify(result)});
}
async function svgCheck() {
  const text = await (await fetch('timeline.svg')).text();
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  result.svg_parse_error = doc.getElementsByTagName('parsererror').length > 0;
  result.svg_ticks = doc.querySelectorAll('#key-frames line.key').length;
  const img = document.getElementById('s');
  if (!img.complete) await new Promise(r => { img.onload = r; img.onerror = r; });
  result.svg_width = img.naturalWidth;
  result.svg_height = img.naturalHeight;
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const px = g.getImageData(0, 0, c.width, c.height).data;
  let drawn = 0;
  for (let i = 0; i < px.length; i += 4) if (px[i] < 200 || px[i + 1] < 200 || px[i + 2] < 200) drawn++;
  result.svg_drawn_pixels = drawn;
}
async function videoCheck() {
  const v = document.getElementById('v');
  result.can_play_h264_aac = v.canPlayType('video/mp4; codecs="avc1.42E01E, mp4a.40.2"');
  await new Promise(r => {
    if (v.readyState >= 1) r();
    v.onloadedmetadata = r;
    v.onerror = r;
  });
  if (v.error) { result.video_error = v.error.code + ' ' + v.error.message; return; }
  result.duration = v.duration;
  result.width = v.videoWidth;
  result.height = v.videoHeight;
  const start = v.currentTime;
  try { await v.play(); } catch (e) { result.play_error = String(e); return; }
  await new Promise(r => {
    const t = setInterval(() => { if (v.currentTime > start + 1.0 || v.ended) { clearInterval(t); r(); } }, 50);
    setTimeout(() => { clearInterval(t); r(); }, 15000);
  });
  result.start_time = start;
  result.played_to = v.currentTime;
  result.frames_shown = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality().totalVideoFrames : -1;
}
(async () => {
  try { await svgCheck(); } catch (e) { result.svg_error = String(e); }
  try { await videoCheck(); } catch (e) { result.video_error = String(e); }
  send();
})();
</script></body></html>
"""


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    vxavi, stream, work = sys.argv[1:4]
    chromium = sys.argv[4] if len(sys.argv) > 4 else shutil.which("chromium")
    if not chromium:
        print("browser_check: chromium is not installed; skipped")
        return 77
    os.makedirs(work, exist_ok=True)
    if stream == "bframes":
        es, stream = os.path.join(work, "bframes.h264"), os.path.join(work, "bframes.stream")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                        "-frames:v", "150", "-c:v", "libx264", "-preset", "fast", "-g", "50", "-bf", "3",
                        "-x264-params", "b-pyramid=normal", "-pix_fmt", "yuv420p", "-f", "h264", es], check=True)
        subprocess.run([vxavi, "mkstream", "-y", "--video", es, stream], check=True, stdout=subprocess.DEVNULL)
    clip = os.path.join(work, "clip.mp4")
    svg = os.path.join(work, "timeline.svg")
    source = shlex.split(os.environ.get("VX_BROWSER_EXPORT", "")) or [stream]
    subprocess.run([vxavi, "export", "-q", "-y", *source, clip], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([vxavi, "inspect", "-y", "--svg", svg, stream], check=True, stdout=subprocess.DEVNULL)
    report = json.loads(subprocess.run([vxavi, "inspect", "--json", stream], check=True, capture_output=True).stdout)
    # The expectations from ffprobe, the peer: the picture size and duration of the MP4.
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height:format=duration",
         "-of", "json", clip], check=True, capture_output=True).stdout)
    want_w, want_h = probe["streams"][0]["width"], probe["streams"][0]["height"]
    want_duration = float(probe["format"]["duration"])
    want_ticks = report["video"]["key_frames"]
    with open(os.path.join(work, "page.html"), "w") as f:
        f.write(PAGE)

    results = {}
    done = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=work, **k)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            results.update(json.loads(body))
            self.send_response(204)
            self.end_headers()
            done.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="vx-chromium-")
    args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--autoplay-policy=no-user-gesture-required", "--mute-audio", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    args.append(f"http://127.0.0.1:{server.server_address[1]}/page.html")
    browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "chromium.log"), "w"))
    try:
        finished = done.wait(90)
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    print("page reported:", json.dumps(results, sort_keys=True))
    if not finished:
        print("FAIL: the page reported nothing within 90 s")
        return 1
    failures = []

    def check(ok, text):
        print(("ok:   " if ok else "FAIL: ") + text)
        if not ok:
            failures.append(text)

    check(not results.get("video_error") and not results.get("play_error"),
          f"the video loads and plays ({results.get('video_error') or results.get('play_error') or 'no error'})")
    check(abs(results.get("duration", 0) - want_duration) <= 0.05,
          f"duration {results.get('duration')} s, ffprobe {want_duration} s")
    check(results.get("width") == want_w and results.get("height") == want_h,
          f"picture {results.get('width')}x{results.get('height')}, ffprobe {want_w}x{want_h}")
    check(results.get("played_to", 0) > results.get("start_time", 0) + 0.5,
          f"playback advances from {results.get('start_time')} to {results.get('played_to')} s")
    check(not results.get("svg_error") and not results.get("svg_parse_error"), "the SVG parses")
    check(results.get("svg_ticks") == want_ticks, f"{results.get('svg_ticks')} key-frame ticks, {want_ticks} key frames")
    check(results.get("svg_width", 0) > 0 and results.get("svg_drawn_pixels", 0) > 1000,
          f"the SVG renders ({results.get('svg_width')}x{results.get('svg_height')}, "
          f"{results.get('svg_drawn_pixels')} drawn pixels)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
