#!/usr/bin/env python3
"""The retention and index cases of tests/cli/test_retention.cpp as a table, for any vxavi binary
(to compare a build before and after a change): for each case the exit status, the first line of
standard error, which planted files survived, the files left and what the index lists.

usage: retention_cases.py VXAVI [SAMPLE.stream]      (Markdown on standard output)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

PLANTED = b"planted"
FIRST, LATER = "2026-12-26T10:00:01Z", "2026-12-26T11:00:01Z"


def run(vxavi, d, args):
    p = subprocess.run("cd '%s' && timeout 20 '%s' %s" % (d, vxavi, args), shell=True, capture_output=True, text=True)
    return p.returncode, p.stderr.strip().splitlines()[0] if p.stderr.strip() else ""


def plant(d, rel, data=PLANTED):
    os.makedirs(os.path.dirname(os.path.join(d, rel)) or d, exist_ok=True)
    with open(os.path.join(d, rel), "wb") as f:
        f.write(data)


def ident(path):
    st = os.lstat(path)
    return {"device": st.st_dev, "inode": st.st_ino}


def line(file, start, size, **more):
    return json.dumps(dict(file=file, start=start, end=start, frames=25, bytes=size, **more)) + "\n"


def append(path, text):
    with open(path, "a") as f:
        f.write(text)


def listed(index):
    live = []
    if not os.path.isfile(index) or os.path.islink(index):
        return None
    for l in open(index, errors="replace"):
        try:
            e = json.loads(l)
        except ValueError:
            continue
        if not isinstance(e, dict) or "file" not in e:
            continue
        if e.get("removed"):
            live = [x for x in live if not (x["file"] == e["file"] and ("device" not in e or
                    (x.get("device"), x.get("inode")) == (e["device"], e["inode"])))]
        else:
            live.append(e)
    return [x["file"] for x in live]


def names(d):
    out = []
    for root, dirs, files in os.walk(d):
        for n in files + [x for x in dirs if os.path.islink(os.path.join(root, x))]:
            out.append(os.path.relpath(os.path.join(root, n), d))
    return sorted(out)


def cases(s):
    rec = lambda start, rest: "record --segment-time 1 --start-time %s %s" % (start, rest)

    def c1(d):
        os.makedirs(d + "/victim/sub"); os.makedirs(d + "/seg")
        plant(d, "victim/cam-095800.avi")
        os.symlink("../victim/sub", d + "/seg/link")
        append(d + "/i.jsonl", line("seg/link/../cam-095800.avi", "2026-12-26T09:58:00.000Z", 7, **ident(d + "/victim/cam-095800.avi")))
        return [rec(FIRST, "--keep 1 --index i.jsonl %s 'seg/cam-%%H%%M%%S.avi'" % s)]

    def c1b(d):
        os.makedirs(d + "/seg"); os.makedirs(d + "/victim")
        os.symlink("../victim", d + "/seg/x")
        return [rec(FIRST, "--keep 2 --index i.jsonl %s 'seg/x/../cam-%%H%%M%%S.avi'" % s)]

    def c2(d):
        run(V, d, rec(FIRST, "-q --index i.jsonl %s 'seg/%%H%%M%%S/cam.avi'" % s))
        os.rename(d + "/seg/100001", d + "/seg/100001.real")
        plant(d, "victim/cam.avi")
        os.symlink("../victim", d + "/seg/100001")
        return [rec(LATER, "--keep 2 --index i.jsonl %s 'seg/%%H%%M%%S/cam.avi'" % s)]

    def c3(d):
        append(d + "/i.jsonl", line("cam-100004.avi", "2026-12-25T10:00:04.000Z", 30000, pattern="cam-%H%M%S.avi"))
        return [rec(FIRST, "--keep 4 --index i.jsonl %s 'cam-%%H%%M%%S.avi'" % s)]

    def c4(d):
        plant(d, "cam-100001.avi"); plant(d, "cam-100002.avi")
        run(V, d, rec(FIRST, "-q --index i.jsonl %s 'cam-%%H%%M%%S.avi'" % s))
        return [rec(LATER, "--keep 2 --index i.jsonl %s 'cam-%%H%%M%%S.avi'" % s)]

    def c5(d):
        os.makedirs(d + "/w")
        return [rec(FIRST, "-q --index w/idx.jsonl %s 'seg/cam-%%H%%M%%S.avi'" % s), "export -q -y w/idx.jsonl clip.mkv",
                rec(LATER, "-q --keep 1 --index w/idx.jsonl %s 'seg/cam-%%H%%M%%S.avi'" % s)]

    def c6(kind):
        def f(d):
            if kind == "symlink":
                plant(d, "victim"); os.symlink("victim", d + "/i.jsonl")
            elif kind == "dangling":
                os.symlink("made-by-the-link", d + "/i.jsonl")
            elif kind == "hard link":
                plant(d, "victim"); os.link(d + "/victim", d + "/i.jsonl")
            else:
                os.mkfifo(d + "/i.jsonl")
            return [rec(FIRST, "-q --index i.jsonl %s 'cam-%%H%%M%%S.avi'" % s)]
        return f

    def c7(d):
        run(V, d, "record -q --segment-time 2 --start-time 2026-12-26T10:00:00.840Z --index i.jsonl %s 'cam-%%H%%M%%S.avi'" % s)
        first = open(d + "/i.jsonl").readline()
        open(d + "/i.jsonl", "w").write(first)  # as a recorder killed in its second segment leaves it
        return ["repair --index i.jsonl cam-100002.avi fixed.avi", "repair -y --index i.jsonl cam-100002.avi fixed.avi",
                "repair --index i.jsonl cam-100000.avi again.avi"]

    def c9(d):
        return [rec(FIRST, "-q --index new/i.jsonl %s 'new/cam-%%H%%M%%S.avi'" % s), "export -q -y new/i.jsonl clip.mkv",
                rec(LATER, "-q --keep 2 --index new/i.jsonl %s 'new/cam-%%H%%M%%S.avi'" % s),
                "export -y new/i.jsonl --from 11:00:01 --to 11:00:04 clip.mkv"]

    def c10(d):
        return ["inspect %s >/dev/full" % s, "inspect --json %s >/dev/full" % s,
                "record -y --json %s r.avi >/dev/full" % s, "record -y %s /dev/full" % s]

    return [("1 index line `seg/link/../cam-095800.avi` (link into victim/sub), --keep 1", c1, "i.jsonl"),
            ("1 pattern `seg/x/../cam-%H%M%S.avi`, seg/x a link to victim/, --keep 2", c1b, "i.jsonl"),
            ("2 earlier run's folder 100001 swapped for a link to victim/ (same-named file there), --keep 2", c2, "i.jsonl"),
            ("3 stale line of yesterday for cam-100004.avi (gone), pattern without a date, --keep 4", c3, "i.jsonl"),
            ("4 user's cam-100001/2.avi make the first run's names -001; second run --keep 2", c4, "i.jsonl"),
            ("5 --index w/idx.jsonl, segments under seg/; export; second run --keep 1", c5, "w/idx.jsonl"),
            ("6 index is a symbolic link to victim", c6("symlink"), "i.jsonl"),
            ("6 index is a dangling link", c6("dangling"), "i.jsonl"),
            ("6 index is a hard link of victim", c6("hard link"), "i.jsonl"),
            ("6 index is a FIFO", c6("fifo"), "i.jsonl"),
            ("7 repair --index twice (-y), then a listed file", c7, "i.jsonl"),
            ("9 index in a new folder; clip over a span --keep 2 removed", c9, "new/i.jsonl"),
            ("10 inspect / inspect --json / record --json to /dev/full; record OUT=/dev/full", c10, None)]


def main():
    global V
    V = os.path.abspath(sys.argv[1])
    sample = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                             os.path.join(os.path.dirname(__file__), "..", "samples", "camera-sample.stream"))
    s = "'" + sample + "'"
    print("| case | exit status (each command) | first message | planted files surviving | files left | index lists |")
    print("|---|---|---|---|---|---|")
    for name, setup, index in cases(s):
        d = tempfile.mkdtemp(prefix="vx-ret-case-")
        commands = setup(d)
        planted_before = [n for n in names(d) if os.path.isfile(os.path.join(d, n)) and not os.path.islink(os.path.join(d, n))
                          and open(os.path.join(d, n), "rb").read() == PLANTED]
        statuses, msg = [], ""
        for c in commands:
            st, m = run(V, d, c)
            statuses.append(str(st))
            msg = m or msg
        alive = [p for p in planted_before if os.path.isfile(os.path.join(d, p)) and open(os.path.join(d, p), "rb").read() == PLANTED]
        lst = listed(os.path.join(d, index)) if index else None
        print("| %s | %s | %s | %d of %d | %s | %s |" % (
            name, " ".join(statuses), msg.replace("|", "/")[:160], len(alive), len(planted_before),
            ", ".join(n for n in names(d) if n.endswith(".avi") or n.endswith(".mkv")),
            "n/a" if lst is None else ", ".join(lst)))
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
