#!/usr/bin/env python3
"""Whole-process bench: shadowfx render against two general image tools, as a user runs them.

Each round runs every tool once on the same layer, in turn, so that the machine's load falls
on all of them alike; the report gives medians of wall time, CPU time (user + system, from
wait4) and peak resident memory, the output's size, and the same again with the process held
to one core. A 64-frame batch gives frames per second at each -j asked for and at the
default, and the fewest frames at a time that come within 5 % of the most frames a second. Each
--compression setting on the 4K layer (and fast and default on the composite) gives its cost
and size. shadowfx preview answers a 1080p full-quality and a quarter-size draft request,
timed over HTTP. A clip of raw RGBA frames goes through ffmpeg once with the frei0r filter
and once with the same shadow built from ffmpeg's own filters, in turns, with the same codecs
on both sides, and once more with a filter that only copies, for ffmpeg's own share of a
frame. melt renders a still layer through the filter with real_time -1, -4 and -15 (one,
four and fifteen threads, an instance each), for frames a second, peak memory and the most
threads the process had, beside melt with the copying filter. A 4K frame goes through the
OpenFX plug-in in the tests' host, as bytes and as floats, whole and in 512-pixel tiles on
every core. An 8000x8000 layer goes through the gegl command with the GEGL operation and
with gegl:dropshadow, and in GIMP 2.10 through the operation and through the GIMP plug-in
(gegl_bench.py). --baseline runs an earlier shadowfx in the same rounds, and
--baseline-filter an earlier frei0r filter in melt's, for ratios from one run.

Usage: run.py --build DIR [--rounds N] [--batch N] [--jobs N,N,...] [--tools 0|1] [--compression 0|1]
              [--preview N] [--video N] [--melt N] [--ofx 0|1] [--gegl 0|1] [--json]
              [--shadowfx PATH] [--baseline PATH] [--baseline-filter PATH]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import gegl_bench

SIZES = [("1080p", 1920, 1080), ("4K", 3840, 2160)]
CONTROLS = ["--blur", "50", "--distance", "5.4", "--intensity", "100"]


def find_tool(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def run_once(argv, one_core):
    """Wall seconds, CPU seconds and peak RSS in KB of one run of argv."""
    if one_core:
        argv = ["taskset", "-c", "0"] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # wait4 rather than wait: it hands back the child's own resource use.
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("bench-e2e: %s failed (%d): %s" % (" ".join(argv), proc.returncode, err.strip()))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def tools_for(layer, out_dir, shadowfx, baseline=None):
    """(name, argv, output file) for each tool, all producing a shadow of the layer; with a
    baseline, an earlier shadowfx as one more."""
    vips = find_tool("vips")
    # The versioned name first: a plain 'convert' may be anything on PATH.
    convert = find_tool("convert-im6.q16", "convert-im6", "magick", "convert")
    out = lambda name: os.path.join(out_dir, name + ".png")
    tools = [("shadowfx", [shadowfx, "render", layer, "-o", out("shadowfx")] + CONTROLS, out("shadowfx"))]
    if baseline:
        tools.append(("baseline", [baseline, "render", layer, "-o", out("baseline")] + CONTROLS, out("baseline")))
    if vips:
        # sigma = blur / 3, the tent filter's spread.
        tools.append(("vips", [vips, "gaussblur", layer, out("vips"), "16.7"], out("vips")))
    if convert:
        tools.append(("imagemagick", [convert, layer, "-background", "black", "-shadow", "100x25+4+3",
                                      out("imagemagick")], out("imagemagick")))
    return tools


def measure(tools, rounds, one_core):
    samples = {name: [] for name, _, _ in tools}
    for _ in range(rounds):
        for name, argv, _ in tools:
            samples[name].append(run_once(argv, one_core))
    result = {}
    for name, argv, output in tools:
        walls, cpus, rss = zip(*samples[name])
        result[name] = {
            "wall_s": statistics.median(walls),
            "cpu_s": statistics.median(cpus),
            "peak_rss_mb": statistics.median(rss) / 1024.0,
            "output_bytes": os.path.getsize(output),
        }
    base = result["shadowfx"]["wall_s"]
    for name in result:
        result[name]["wall_vs_shadowfx"] = result[name]["wall_s"] / base
    return result


def batch(layer, work, programs, frames, jobs, rounds):
    """The batch at each -j in jobs for each (name, shadowfx) in programs, all taking turns in
    every round."""
    frames_dir = os.path.join(work, "frames")
    out_dir = os.path.join(work, "batch-out")
    os.makedirs(frames_dir, exist_ok=True)
    inputs = []
    for i in range(frames):
        path = os.path.join(frames_dir, "frame%03d.png" % i)
        shutil.copyfile(layer, path)
        inputs.append(path)
    # 0: -j left to the program's default.
    jobs = list(jobs) + [0]
    runs = {(name, j): [] for name, _ in programs for j in jobs}
    for _ in range(rounds):
        for j in jobs:
            for name, shadowfx in programs:
                argv = [shadowfx, "render"] + (["-j", str(j)] if j else []) + ["-o", out_dir + "/"] + CONTROLS + inputs
                runs[(name, j)].append(run_once(argv, False))
    result = []
    for name, _ in programs:
        for j in jobs:
            walls, cpus, rss = zip(*runs[(name, j)])
            wall = statistics.median(walls)
            result.append({"program": name, "frames": frames, "jobs": j, "wall_s": wall,
                           "frames_per_s": frames / wall, "cpu_s": statistics.median(cpus),
                           "peak_rss_mb": statistics.median(rss) / 1024.0})
    return result


def batch_knee(rows, within=0.05):
    """For each program, the fewest frames at a time (-j) whose frames a second come within
    `within` of the most any -j gave, and what it holds against the default's memory: more
    frames at a time than that buy little speed for their memory."""
    knees = []
    for name in dict.fromkeys(b["program"] for b in rows):
        asked = [b for b in rows if b["program"] == name and b["jobs"]]
        default = [b for b in rows if b["program"] == name and not b["jobs"]]
        if not asked:
            continue
        best = max(b["frames_per_s"] for b in asked)
        knee = min((b for b in asked if b["frames_per_s"] >= best * (1 - within)), key=lambda b: b["jobs"])
        entry = {"program": name, "jobs": knee["jobs"], "frames_per_s": knee["frames_per_s"],
                 "of_most": knee["frames_per_s"] / best, "peak_rss_mb": knee["peak_rss_mb"]}
        if default:
            entry["default_frames_per_s"] = default[0]["frames_per_s"]
            entry["default_peak_rss_mb"] = default[0]["peak_rss_mb"]
        knees.append(entry)
    return knees


# Each --compression setting on the shadow alone, and fast and default on the layer over its
# shadow (what the preview shows), whose file is larger.
COMPRESSION_CASES = [("fast", "fast", []), ("default", "default", []), ("small", "small", []),
                     ("fast composite", "fast", ["--composite"]), ("default composite", "default", ["--composite"])]


def compression(layer, work, programs, rounds):
    """What each --compression case costs on the layer, all cores, for each (name, shadowfx)
    in programs, all taking turns in every round."""
    samples = {(p, name): [] for p, _ in programs for name, _, _ in COMPRESSION_CASES}
    out = os.path.join(work, "compressed.png")
    for _ in range(rounds):
        for name, c, extra in COMPRESSION_CASES:
            for p, shadowfx in programs:
                wall, cpu, rss = run_once([shadowfx, "render", layer, "-o", out, "--compression", c] + extra + CONTROLS,
                                          False)
                samples[(p, name)].append((wall, cpu, rss, os.path.getsize(out)))
    result = {p: {} for p, _ in programs}
    for (p, name), runs in samples.items():
        walls, cpus, rss, sizes = zip(*runs)
        result[p][name] = {"wall_s": statistics.median(walls), "cpu_s": statistics.median(cpus),
                           "peak_rss_mb": statistics.median(rss) / 1024.0, "output_bytes": sizes[-1]}
    return result


# The preview's requests: the two kinds its page sends for what it shows, with the medians
# they must keep, and Save's file in the default compression.
PREVIEW_REQUESTS = [
    ("full", "quality=high&downsample=1&compression=fast", 15.0),
    ("draft 1/4", "quality=draft&downsample=4&compression=fast", 10.0),
    ("save", "quality=high&downsample=1&save=1", None),
]


def preview(layer, shadowfx, requests):
    """Median and 90th percentile, in ms, of each preview request over HTTP (render, encode,
    transfer), one after another on a kept-alive connection, after a warm-up."""
    import http.client
    proc = subprocess.Popen([shadowfx, "preview", layer], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        url = proc.stdout.readline().strip()
        if not url.startswith("http://127.0.0.1:"):
            sys.exit("bench-e2e: shadowfx preview did not start: " + proc.stderr.read())
        port = int(url.rstrip("/").rsplit(":", 1)[1])
        conn = http.client.HTTPConnection("127.0.0.1", port)
        controls = "blur=50&distance=5.4&intensity=100&view=composite"
        result = {}
        for name, query, budget in PREVIEW_REQUESTS:
            target = "/api/render?%s&%s" % (controls, query)
            times, renders, encodes = [], [], []
            for i in range(requests + 3):
                start = time.perf_counter()
                conn.request("GET", target)
                reply = conn.getresponse()
                body = reply.read()
                elapsed = (time.perf_counter() - start) * 1e3
                if reply.status != 200:
                    sys.exit("bench-e2e: preview %s: HTTP %d %s" % (target, reply.status, body[:200]))
                if i >= 3:
                    times.append(elapsed)
                    renders.append(float(reply.getheader("X-Render-Ms")))
                    encodes.append(float(reply.getheader("X-Encode-Ms")))
            times.sort()
            result[name] = {"median_ms": statistics.median(times),
                            "p90_ms": times[int(len(times) * 0.9) - 1],
                            "render_ms": statistics.median(renders), "encode_ms": statistics.median(encodes),
                            "budget_ms": budget, "bytes": len(body)}
        conn.close()
        return result
    finally:
        proc.send_signal(2)  # Ctrl-C
        proc.wait(timeout=30)


# The frei0r filter's values for CONTROLS in [0, 1]: Blur 50 of 50, Distance 5.4 of 300,
# Intensity 100 of 600, Angle 120 of 360, black.
FREI0R_PARAMS = "0x000000|%.12f|%.12f|1|%.12f|y|n" % (120 / 360, 5.4 / 300, 100 / 600)


def ffmpeg_graphs(width, height):
    """(name, ffmpeg arguments after the input) for the filter and for ffmpeg's own graph:
    the alpha blurred (sigma = blur / 3, as for vips), made black by a colour source, the
    layer drawn over it (without the offset)."""
    own = ("[0:v]split[l][m];[m]alphaextract,gblur=sigma=16.7[a];"
           "color=c=black:s=%dx%d:r=25,format=rgba[c];[c][a]alphamerge[s];[s][l]overlay=format=auto" % (width, height))
    return [("frei0r", ["-vf", "frei0r=shadowfx:" + FREI0R_PARAMS]),
            ("ffmpeg filters", ["-filter_complex", own]),
            ("copy only", ["-vf", "frei0r=copyonly"])]


def video(layers, work, build, shadowfx, frames):
    """Frames per second of ffmpeg decoding a clip of raw RGBA frames, filtering and encoding
    them (raw RGBA again, to -f null), with the frei0r filter and with ffmpeg's own graph,
    alternating; and whether the filter's first frame is the program's composite cropped to it."""
    ffmpeg = find_tool("ffmpeg")
    filter_so = os.path.join(build, "frei0r", "shadowfx.so")
    if not ffmpeg or not os.path.exists(filter_so):
        return None
    plugins = os.path.join(work, "frei0r")
    os.makedirs(plugins, exist_ok=True)
    shutil.copyfile(filter_so, os.path.join(plugins, "shadowfx.so"))
    shutil.copyfile(os.path.join(build, "LMX_Drop_Shadow.so"), os.path.join(plugins, "LMX_Drop_Shadow.so"))
    # ffmpeg's own share of a filtered frame: the same run with a filter that only copies.
    copy_so = os.path.join(build, "bench", "e2e", "copyonly.so")
    if os.path.exists(copy_so):
        shutil.copyfile(copy_so, os.path.join(plugins, "copyonly.so"))
    env = dict(os.environ, FREI0R_PATH=plugins)
    quiet = [ffmpeg, "-nostdin", "-v", "error"]
    result = []
    for label, width, height in SIZES:
        raw = os.path.join(work, "frame-%s.rgba" % label)
        subprocess.run(quiet + ["-i", layers[label], "-f", "rawvideo", "-pix_fmt", "rgba", "-y", raw], check=True)
        # One raw frame read over and over: the decoder's share is the same small one for both.
        source = ["-f", "rawvideo", "-pix_fmt", "rgba", "-s", "%dx%d" % (width, height), "-r", "25",
                  "-stream_loop", "-1", "-i", raw, "-frames:v", str(frames)]
        graphs = [g for g in ffmpeg_graphs(width, height)
                  if g[0] != "copy only" or os.path.exists(os.path.join(plugins, "copyonly.so"))]
        walls = {name: [] for name, _ in graphs}
        for name, args in graphs:
            argv = quiet + source + args + ["-c:v", "rawvideo", "-f", "null", "-"]
            start = time.perf_counter()
            proc = subprocess.run(argv, env=env, stderr=subprocess.PIPE, text=True)
            walls[name].append(time.perf_counter() - start)
            if proc.returncode != 0 or proc.stderr.strip():
                sys.exit("bench-e2e: ffmpeg %s: %s" % (name, proc.stderr.strip()))
        # Byte-exact: the filter's first frame against the program's composite of the layer.
        first = os.path.join(work, "frei0r-%s.rgba" % label)
        subprocess.run(quiet + source[:-2] + ["-frames:v", "1"] + graphs[0][1] + ["-f", "rawvideo", "-y", first],
                       env=env, check=True)
        cli_png = os.path.join(work, "cli-%s.png" % label)
        line = subprocess.run([shadowfx, "render", layers[label], "-o", cli_png, "--composite"] + CONTROLS,
                              check=True, capture_output=True, text=True).stdout
        ox, oy = (int(v) for v in line.strip().rsplit("origin ", 1)[1].split(","))
        cropped = os.path.join(work, "cli-%s.rgba" % label)
        subprocess.run(quiet + ["-i", cli_png, "-vf", "crop=%d:%d:%d:%d" % (width, height, ox, oy),
                                "-f", "rawvideo", "-pix_fmt", "rgba", "-y", cropped], check=True)
        with open(first, "rb") as a, open(cropped, "rb") as b:
            exact = a.read() == b.read()
        case = {"layer": label, "frames": frames, "byte_exact": exact}
        # The filter alone, on the same frame, without ffmpeg around it.
        alone = os.path.join(build, "bench", "e2e", "shadowfx_e2e_filter_frames")
        if os.path.exists(alone):
            values = [{"y": "1", "n": "0"}.get(v, v) for v in FREI0R_PARAMS.split("|")[1:]]
            out = subprocess.run([alone, os.path.join(plugins, "shadowfx.so"), str(width), str(height),
                                  str(max(frames // 2, 1)), raw] + values,
                                 check=True, capture_output=True, text=True).stdout
            case["filter alone ms"] = float(out.strip())
        for name, _ in graphs:
            wall = statistics.median(walls[name])
            case[name] = {"wall_s": wall, "fps": frames / wall}
        case["ratio"] = case["frei0r"]["fps"] / case["ffmpeg filters"]["fps"]
        result.append(case)
    return result


def ofx_frames(build, rounds):
    """A 4K frame through the OpenFX plug-in in the tests' host, in bytes and floats, whole and in tiles."""
    program = os.path.join(build, "bench", "e2e", "shadowfx_e2e_ofx_frames")
    if not os.path.exists(program):
        return None
    out = subprocess.run([program, os.path.join(build, "ofx"), str(max(rounds, 5))], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


# melt's threads rendering at once: real_time -N renders N frames at a time, an instance of
# the filter on each thread.
MELT_REAL_TIME = [-1, -4, -15]


def run_sampled(argv, env, cwd):
    """Wall seconds, CPU seconds, peak RSS in MB and the most threads the process had, of one run."""
    err_path = os.path.join(cwd, "stderr.txt")
    with open(err_path, "w") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err)
        threads = 0
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            try:
                with open("/proc/%d/status" % proc.pid) as f:
                    for line in f:
                        if line.startswith("Threads:"):
                            threads = max(threads, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.01)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        with open(err_path) as f:
            sys.exit("bench-e2e: %s failed: %s" % (" ".join(argv), f.read().strip()))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, threads


def melt_threads(layers, work, build, frames, rounds, baseline_filter=None):
    """melt with the filter at each real_time, in turns with an earlier filter when given and
    with the filter that only copies (melt's own share): frames a second, peak RSS and the
    most threads, medians of the rounds."""
    melt = find_tool("melt")
    filter_so = os.path.join(build, "frei0r", "shadowfx.so")
    if not melt or not os.path.exists(filter_so):
        return None
    folders = {}
    for name, so in [("shadowfx", filter_so), ("before", baseline_filter)]:
        if not so:
            continue
        folder = os.path.join(work, "melt-" + name)
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(so, os.path.join(folder, "shadowfx.so"))
        beside = os.path.join(os.path.dirname(os.path.abspath(so)), "..", "LMX_Drop_Shadow.so")
        if not os.path.exists(beside):
            beside = os.path.join(build, "LMX_Drop_Shadow.so")
        shutil.copyfile(beside, os.path.join(folder, "LMX_Drop_Shadow.so"))
        folders[name] = (folder, "frei0r.shadowfx")
    copy_so = os.path.join(build, "bench", "e2e", "copyonly.so")
    if os.path.exists(copy_so):
        folder = os.path.join(work, "melt-copy")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(copy_so, os.path.join(folder, "copyonly.so"))
        folders["copy only"] = (folder, "frei0r.copyonly")
    values = ["0=#000000"] + ["%d=%.12f" % (i + 1, float(v)) for i, v in
                              enumerate(FREI0R_PARAMS.split("|")[1:5])]
    alone_bin = os.path.join(build, "bench", "e2e", "shadowfx_e2e_filter_frames")
    alone_values = [{"y": "1", "n": "0"}.get(v, v) for v in FREI0R_PARAMS.split("|")[1:]]
    raws = {}
    for label, width, height in SIZES:
        raws[label] = os.path.join(work, "melt-frame-%s.rgba" % label)
        subprocess.run([find_tool("ffmpeg") or "ffmpeg", "-nostdin", "-v", "error", "-i", layers[label], "-f", "rawvideo",
                        "-pix_fmt", "rgba", "-y", raws[label]], check=True)
    result = []
    for label, width, height in SIZES:
        for real_time in MELT_REAL_TIME:
            samples = {name: [] for name in folders}
            for _ in range(rounds):
                for name, (folder, service) in folders.items():
                    argv = [melt, "-silent", layers[label], "out=%d" % (frames - 1), "-filter", service]
                    if service == "frei0r.shadowfx":
                        argv += values
                    argv += ["-consumer", "avformat:null", "f=null", "vcodec=rawvideo", "pix_fmt=rgba",
                             "width=%d" % width, "height=%d" % height, "real_time=%d" % real_time,
                             "terminate_on_pause=1"]
                    env = dict(os.environ, FREI0R_PATH=folder)
                    samples[name].append(run_sampled(argv, env, work))
            # The filter alone, as many instances on as many threads, without melt around it.
            alone = {name: [] for name in folders if name != "copy only"}
            if os.path.exists(alone_bin):
                for _ in range(rounds):
                    for name in alone:
                        argv = [alone_bin, "--instances", str(-real_time), os.path.join(folders[name][0], "shadowfx.so"),
                                str(width), str(height), str(frames), raws[label]] + alone_values
                        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
                        out = proc.stdout.read()
                        _, status, usage = os.wait4(proc.pid, 0)
                        if os.waitstatus_to_exitcode(status) != 0:
                            sys.exit("bench-e2e: %s failed" % " ".join(argv))
                        alone[name].append((float(out.strip()), usage.ru_utime + usage.ru_stime,
                                            usage.ru_maxrss / 1024.0))
            case = {"layer": label, "real_time": real_time, "frames": frames}
            for name, runs in samples.items():
                walls, cpus, rss, threads = zip(*runs)
                case[name] = {"fps": frames / statistics.median(walls), "cpu_s": statistics.median(cpus),
                              "peak_rss_mb": statistics.median(rss), "threads": max(threads)}
                if alone.get(name):
                    fps, alone_cpu, alone_rss = zip(*alone[name])
                    case[name]["alone_fps"] = statistics.median(fps)
                    case[name]["alone_cpu_s"] = statistics.median(alone_cpu)
                    case[name]["alone_rss_mb"] = statistics.median(alone_rss)
            result.append(case)
    return result


def print_table(report):
    print("%-7s %-11s %-9s %9s %9s %9s %12s %10s" %
          ("layer", "tool", "cores", "wall ms", "CPU ms", "RSS MB", "output B", "wall / sfx"))
    for case in report["cases"]:
        for cores in ("all", "one"):
            for name, r in case[cores].items():
                print("%-7s %-11s %-9s %9.1f %9.1f %9.1f %12d %10.2f" %
                      (case["layer"], name, cores, r["wall_s"] * 1e3, r["cpu_s"] * 1e3,
                       r["peak_rss_mb"], r["output_bytes"], r["wall_vs_shadowfx"]))
    for name, r in list(report.get("preview", {}).items()) + [
            (n + " (baseline)", r) for n, r in report.get("preview baseline", {}).items()]:
        budget = r["budget_ms"]
        verdict = "" if budget is None else ", budget %.0f ms: %s" % (
            budget, "within" if r["median_ms"] <= budget else "OVER")
        print("preview 1080p %-20s median %6.1f ms (render %.1f, encode %.1f), p90 %6.1f ms%s, %d bytes" %
              (name, r["median_ms"], r["render_ms"], r["encode_ms"], r["p90_ms"], verdict, r["bytes"]))
    for name, r in list(report.get("compression", {}).items()) + [
            (n + " (baseline)", r) for n, r in report.get("compression baseline", {}).items()]:
        print("4K --compression %-18s wall %6.1f ms, CPU %6.1f ms, peak RSS %5.1f MB, %d bytes" %
              (name, r["wall_s"] * 1e3, r["cpu_s"] * 1e3, r["peak_rss_mb"], r["output_bytes"]))
    for v in report.get("video") or []:
        copy = (", a filter that only copies %.1f fps" % v["copy only"]["fps"]) if "copy only" in v else ""
        if "filter alone ms" in v:
            copy += ", the filter alone %.2f ms a frame" % v["filter alone ms"]
        print("video %s, %d frames: frei0r filter %.1f fps, ffmpeg's own filters %.1f fps: %.2fx; byte-exact: %s%s" %
              (v["layer"], v["frames"], v["frei0r"]["fps"], v["ffmpeg filters"]["fps"], v["ratio"],
               "yes" if v["byte_exact"] else "NO", copy))
    for m in report.get("melt") or []:
        parts = []
        for name, r in m.items():
            if not isinstance(r, dict):
                continue
            alone = (" (alone, %d instances: %.1f fps, CPU %.1f s, %.0f MB)" %
                     (-m["real_time"], r["alone_fps"], r["alone_cpu_s"], r["alone_rss_mb"]) if "alone_fps" in r else "")
            parts.append("%s %.1f fps, CPU %.1f s, %.0f MB, %d threads%s" %
                         (name, r["fps"], r["cpu_s"], r["peak_rss_mb"], r["threads"], alone))
        print("melt %s real_time %d, %d frames: %s" % (m["layer"], m["real_time"], m["frames"], "; ".join(parts)))
    o = report.get("ofx")
    if o:
        print("OpenFX 4K frame, %d cores: bytes %.1f ms whole, %.1f ms in 512-pixel tiles; float %.1f ms whole, "
              "%.1f ms in tiles" % (o["cores"], o["bytes whole"], o["bytes tiles"], o["float whole"], o["float tiles"]))
    g = report.get("gegl command")
    if g:
        print("gegl command, 8000x8000: load and save alone %.2f s; shadowfx:drop-shadow %.2f s (%.2f s beyond), "
              "gegl:dropshadow %.2f s (%.2f s beyond): %.1fx" %
              (g["load and save"]["wall_s"], g["shadowfx:drop-shadow"]["wall_s"],
               g["shadowfx:drop-shadow"]["beyond_gegl_s"], g["gegl:dropshadow"]["wall_s"],
               g["gegl:dropshadow"]["beyond_gegl_s"], g["ratio"]))
    g = report.get("gimp")
    if g:
        print("GIMP 2.10, 8000x8000: the GEGL operation %.2f s from OK (%d rectangles, %.2f s in the operation), "
              "byte-exact: %s; the GIMP plug-in %.2f s, byte-exact: %s" %
              (g["operation"]["wall_s"], g["operation"]["rectangles"], g["operation"]["in_operation_s"],
               "yes" if g["operation"]["byte_exact"] else "NO", g["plug-in"]["wall_s"],
               "yes" if g["plug-in"]["byte_exact"] else "NO"))
    for b in report.get("batch", []):
        print("batch (%s): %d 4K frames, -j %s: %.2f s, %.1f frames/s, CPU %.2f s, peak RSS %.1f MB" %
              (b["program"], b["frames"], b["jobs"] or "default", b["wall_s"], b["frames_per_s"], b["cpu_s"],
               b["peak_rss_mb"]))
    for k in report.get("batch knee", []):
        line = "batch (%s): -j %d, the fewest within 5%% of the most frames a second: %.1f frames/s (%.0f%%), %.1f MB" % (
            k["program"], k["jobs"], k["frames_per_s"], 100 * k["of_most"], k["peak_rss_mb"])
        if "default_frames_per_s" in k:
            line += "; the default: %.1f frames/s, %.1f MB" % (k["default_frames_per_s"], k["default_peak_rss_mb"])
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder holding shadowfx")
    parser.add_argument("--shadowfx", help="the shadowfx program (default: the build's)")
    parser.add_argument("--baseline", help="an earlier shadowfx, measured in the same rounds")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--batch", type=int, default=64, help="frames in the batch (0: none)")
    parser.add_argument("--jobs", default=",".join(str(j) for j in sorted({1, 2, 3, 4, 6, 8, os.cpu_count() or 1})),
                        help="each -j the batch runs at, comma-separated")
    parser.add_argument("--tools", type=int, default=1,
                        help="measure each layer against the other tools, all cores and one (0: no)")
    parser.add_argument("--compression", type=int, default=1, help="measure each --compression (0: no)")
    parser.add_argument("--preview", type=int, default=40, help="timed requests per preview case (0: none)")
    parser.add_argument("--video", type=int, default=240, help="frames of the ffmpeg clip (0: none)")
    parser.add_argument("--melt", type=int, default=120, help="frames melt renders at each real_time (0: none)")
    parser.add_argument("--baseline-filter", help="an earlier frei0r filter (shadowfx.so), measured in melt's rounds")
    parser.add_argument("--ofx", type=int, default=1, help="a 4K frame through the OpenFX plug-in (0: no)")
    parser.add_argument("--gegl", type=int, default=1,
                        help="the 8000x8000 layer in the gegl command and in GIMP (0: no)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    shadowfx = os.path.abspath(args.shadowfx or os.path.join(args.build, "shadowfx"))
    make_layer = os.path.join(args.build, "bench", "e2e", "shadowfx_e2e_layer")

    report = {"cores": os.cpu_count(), "rounds": args.rounds, "controls": " ".join(CONTROLS), "cases": []}
    with tempfile.TemporaryDirectory(prefix="shadowfx-e2e-") as work:
        layers = {}
        for label, width, height in SIZES:
            layer = os.path.join(work, "layer-%s.png" % label)
            subprocess.run([make_layer, layer, "%dx%d" % (width, height)], check=True)
            layers[label] = layer
            if not args.tools:
                continue
            out_dir = os.path.join(work, "out-" + label)
            os.makedirs(out_dir)
            tools = tools_for(layer, out_dir, shadowfx, args.baseline and os.path.abspath(args.baseline))
            report["cases"].append({"layer": label, "width": width, "height": height,
                                    "all": measure(tools, args.rounds, False),
                                    "one": measure(tools, args.rounds, True)})
        if args.preview > 0:
            report["preview"] = preview(layers["1080p"], shadowfx, args.preview)
            if args.baseline:
                report["preview baseline"] = preview(layers["1080p"], os.path.abspath(args.baseline), args.preview)
        if args.compression:
            programs = [("shadowfx", shadowfx)]
            if args.baseline:
                programs.append(("baseline", os.path.abspath(args.baseline)))
            measured = compression(layers["4K"], work, programs, args.rounds)
            report["compression"] = measured["shadowfx"]
            if args.baseline:
                report["compression baseline"] = measured["baseline"]
        if args.video > 0:
            report["video"] = video(layers, work, os.path.abspath(args.build), shadowfx, args.video)
        if args.melt > 0:
            report["melt"] = melt_threads(layers, work, os.path.abspath(args.build), args.melt,
                                          max(1, (args.rounds + 1) // 2),
                                          args.baseline_filter and os.path.abspath(args.baseline_filter))
        if args.ofx:
            report["ofx"] = ofx_frames(os.path.abspath(args.build), args.rounds)
        if args.gegl:
            big = os.path.join(work, "layer-8000.png")
            subprocess.run([make_layer, big, "%dx%d" % (gegl_bench.SIDE, gegl_bench.SIDE)], check=True)
            build = os.path.abspath(args.build)
            report["gegl command"] = gegl_bench.gegl_command(work, build, big, max(1, args.rounds // 2))
            report["gimp"] = gegl_bench.in_gimp(work, build, big)
            os.remove(big)
        if args.batch > 0:
            jobs = [int(j) for j in args.jobs.split(",") if j]
            programs = [("shadowfx", shadowfx)]
            if args.baseline:
                programs.append(("baseline", os.path.abspath(args.baseline)))
            report["batch"] = batch(layers["4K"], work, programs, args.batch, jobs, max(1, args.rounds // 2))
            report["batch knee"] = batch_knee(report["batch"])
    if args.json:
        json.dump(report, sys.stdout, indent=2)
        print()
    else:
        print_table(report)


if __name__ == "__main__":
    main()
