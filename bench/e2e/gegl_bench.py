"""The GEGL operation's part of the whole-process bench: an 8000x8000 layer through the gegl
command with shadowfx:drop-shadow and with GEGL's own gegl:dropshadow at the same reach, and
in GIMP 2.10 (on a virtual display) the operation applied to the layer from Tools > GEGL
Operation against the GIMP plug-in, which runs as its own process and moves the layer and
the shadow through GIMP's tile protocol.

The gegl command's graphs end in a raw GEGL buffer file in 8-bit RGBA, so that the saving
costs both operations alike and little; a graph that only loads and saves gives GEGL's own
share. In GIMP the layer is loaded once; the plug-in's call is timed over GIMP's Script-Fu
server, the operation from its dialog's OK until GIMP's layer has grown to the shadow's
frame (with the dialog's preview off, so that OK does all the work), and both results are
compared with `shadowfx render`.
"""
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import time

SIDE = 8000
# The e2e bench's controls: Blur 50, Distance 5.4 at Angle 120, Intensity 100; for
# gegl:dropshadow the same offset (x = 5.4 cos 30°, y = 5.4 sin 30°, downwards) and a
# Gaussian of sigma 16.7, which reaches as far as the tent of radius 50.
OURS = ["shadowfx:drop-shadow", "blur=50", "distance=5.4", "intensity=100"]
THEIRS = ["gegl:dropshadow", "x=4.68", "y=2.7", "radius=16.7", "opacity=1"]


def _sink(path):
    return ["gegl:convert-format", "format=R'G'B'A u8", "gegl:gegl-buffer-save", "path=" + path]


def _place_operation(build, folder):
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(os.path.join(build, "gegl", "shadowfx-gegl.so"), os.path.join(folder, "shadowfx-gegl.so"))
    shutil.copyfile(os.path.join(build, "LMX_Drop_Shadow.so"), os.path.join(folder, "LMX_Drop_Shadow.module"))


def gegl_command(work, build, layer, rounds):
    """Median wall seconds of each graph, in turns, and each operation's share beyond GEGL's."""
    gegl = shutil.which("gegl")
    if not gegl or not os.path.exists(os.path.join(build, "gegl", "shadowfx-gegl.so")):
        return None
    ops = os.path.join(work, "gegl-operations")
    _place_operation(build, ops)
    system = subprocess.run(["pkg-config", "--variable=pluginsdir", "gegl-0.4"], capture_output=True,
                            text=True).stdout.strip() or "/usr/lib/x86_64-linux-gnu/gegl-0.4"
    # GEGL's own folders (its swap among them) in the bench's folder, not the user's.
    home = os.path.join(work, "gegl-home")
    env = dict(os.environ, GEGL_PATH=ops + ":" + system, HOME=home, XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_CONFIG_HOME=home + "/.config")
    out = os.path.join(work, "gegl-out.gegl")
    graphs = [("load and save", []), ("shadowfx:drop-shadow", OURS), ("gegl:dropshadow", THEIRS)]
    walls = {name: [] for name, _ in graphs}
    for _ in range(rounds):
        for name, op in graphs:
            argv = [gegl, "--", "gegl:load", "path=" + layer] + op + _sink(out)
            start = time.perf_counter()
            proc = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            walls[name].append(time.perf_counter() - start)
            if proc.returncode != 0:
                sys.exit("bench-e2e: gegl %s failed: %s" % (name, proc.stderr.strip()))
    os.remove(out)
    result = {name: {"wall_s": statistics.median(w)} for name, w in walls.items()}
    base = result["load and save"]["wall_s"]
    for name in ("shadowfx:drop-shadow", "gegl:dropshadow"):
        result[name]["beyond_gegl_s"] = result[name]["wall_s"] - base
    result["ratio"] = result["gegl:dropshadow"]["beyond_gegl_s"] / max(result["shadowfx:drop-shadow"]["beyond_gegl_s"],
                                                                       1e-9)
    return result


# --- GIMP, through its Script-Fu server --------------------------------------------------

def _script_fu(port, command, timeout=600):
    """The printed value of one Scheme command, or None when it failed."""
    data = command.encode()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"G" + struct.pack(">H", len(data)) + data)
        answer = b""
        while len(answer) < 4 or len(answer) < 4 + struct.unpack(">H", answer[2:4])[0]:
            chunk = s.recv(65536)
            if not chunk:
                return None
            answer += chunk
    return answer[4:].decode(errors="replace") if answer[1] == 0 else None


def _server_port(marker):
    """The port the Script-Fu server listens on in the GIMP whose command line holds marker."""
    def group(pid):
        try:
            with open("/proc/%s/stat" % pid) as f:
                return int(f.read().rsplit(")", 1)[1].split()[2])
        except (OSError, IndexError, ValueError):
            return None
    pids = [p for p in os.listdir("/proc") if p.isdigit()]
    groups = set()
    for p in pids:
        try:
            with open("/proc/%s/cmdline" % p, "rb") as f:
                cmdline = f.read().decode(errors="replace")
        except OSError:
            continue
        if marker in cmdline and "script-fu-server" in cmdline:
            groups.add(group(p))
    sockets = set()
    for p in pids:
        if group(p) not in groups:
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % p):
                target = os.readlink("/proc/%s/fd/%s" % (p, fd))
                if target.startswith("socket:["):
                    sockets.add(target[8:-1])
        except OSError:
            continue
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[1].startswith("0100007F:") and fields[9] in sockets:
                return int(fields[1].split(":")[1], 16)
    return 0


def _wait(seconds, done):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = done()
        if value:
            return value
        time.sleep(0.02)
    return None


def _same_png(a, b):
    """The same RGBA bytes and the same offset, by ImageMagick."""
    def read(path):
        pixels = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
        page = subprocess.run(["identify", "-format", "%X%Y", path], capture_output=True, text=True).stdout
        return pixels, page
    return read(a) == read(b)


def in_gimp(work, build, layer):
    """Seconds of the GEGL operation applied in GIMP and of the GIMP plug-in's call on the
    same layer, with whether each result is the program's render."""
    tools = [shutil.which(t) for t in ("gimp-2.10", "Xvfb", "xdotool")]
    if not all(tools) or not os.path.exists(os.path.join(build, "gegl", "shadowfx-gegl.so")):
        return None
    gimp_bin, xvfb_bin, xdotool = tools
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    home = os.path.join(work, "gimp-home")
    for sub in (".config/GIMP/2.10/gradients", ".cache", ".local/share", "tmp"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GIMP2_DIRECTORY",
                                                              "SESSION_MANAGER", "GEGL_PATH")}
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
               XDG_DATA_HOME=home + "/.local/share", XDG_RUNTIME_DIR=home + "/tmp", TMPDIR=home + "/tmp",
               DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1", G_MESSAGES_DEBUG="shadowfx",
               # In English, whose menus and window titles the keys and searches name.
               LANGUAGE="C", LC_ALL="C.UTF-8")
    # The GEGL tool's dialog opens with its preview off, so that OK does all the work.
    options = os.path.join(home, ".config/GIMP/2.10/tool-options")
    os.makedirs(options, exist_ok=True)
    with open(os.path.join(options, "gimp-gegl-tool"), "w") as f:
        f.write("# GIMP gimp-gegl-tool options\n\n(preview no)\n\n# end of gimp-gegl-tool options\n")
    for script in ("install-gimp.sh", "install-gegl.sh"):
        subprocess.run([os.path.join(source, "scripts", script), build], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    # A display of our own: no socket file, no lock file, a number the server picks.
    display_file = os.path.join(work, "display.txt")
    xvfb = subprocess.Popen(["sh", "-c", 'exec "$0" -displayfd 3 -nolock -nolisten tcp -nolisten unix -listen local'
                             ' -screen 0 1280x1024x24 3>"$1"', xvfb_bin, display_file],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    gimp = None
    try:
        display = _wait(30, lambda: os.path.exists(display_file) and open(display_file).read().strip())
        if not display:
            sys.exit("bench-e2e: Xvfb did not start")
        env["DISPLAY"] = ":" + display
        log_path = os.path.join(work, "gimp.log")
        server_log = os.path.join(work, "server.log")
        with open(log_path, "w") as log:
            gimp = subprocess.Popen([gimp_bin, "-n", "-d", "-f", "-b",
                                     '(plug-in-script-fu-server 1 "127.0.0.1" 0 "%s")' % server_log],
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                                    cwd=work, start_new_session=True)
        port = _wait(300, lambda: os.path.exists(server_log) and "listening" in open(server_log).read()
                     and _server_port(server_log))
        if not port:
            sys.exit("bench-e2e: GIMP's Script-Fu server did not start; see " + log_path)
        sf = lambda command: _script_fu(port, command)

        def key(what):
            subprocess.run([xdotool] + what.split(), env=env, check=True)
            sf("(gimp-version)")
            sf("(gimp-version)")

        made = re.compile(r"operation 0x[0-9a-f]+ made")
        opened = sf('(let* ((img (car (gimp-file-load 1 "%s" "%s"))) (layer (car (gimp-image-get-active-layer img))))'
                    ' (gimp-display-new img) (list img layer))' % (layer, layer))
        image, drawable = re.findall(r"\d+", opened)[:2]
        result = {}
        # The plug-in: a call that adds the shadow as a layer of its own, saved, then removed.
        start = time.perf_counter()
        shadow = sf("(plug-in-shadowfx 1 %s %s (list 0 0 0) 120 5.4 50 100 1)" % (image, drawable))
        result["plug-in"] = {"wall_s": time.perf_counter() - start}
        shadow = re.findall(r"\d+", shadow or "")[0]
        plugin_png = os.path.join(work, "gimp-plugin.png")
        sf('(file-png-save2 1 %s %s "%s" "%s" 0 1 0 0 1 0 0 0 1)' % (image, shadow, plugin_png, plugin_png))
        sf("(gimp-image-remove-layer %s %s)" % (image, shadow))
        # The operation from its dialog: found in the list, its values typed, the preview off.
        subprocess.run([xdotool, "search", "--sync", "--name", r"\.png-", "windowfocus", "--sync"], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        key("key alt+t")
        key("key g")
        dialog = subprocess.run([xdotool, "search", "--sync", "--name", "^GEGL Operation$"], env=env, check=True,
                                capture_output=True, text=True).stdout.split()[0]
        subprocess.run([xdotool, "windowfocus", "--sync", dialog], env=env, check=True)
        before = len(made.findall(open(log_path).read()))
        for _ in range(300):
            if len(made.findall(open(log_path).read())) > before:
                break
            key("key Down")
        else:
            sys.exit("bench-e2e: GIMP's GEGL Operation dialog does not list shadowfx:drop-shadow")
        # Angle's field is the fourth stop after the list; Distance, Blur and Intensity follow.
        for _ in range(4):
            key("key Tab")
        for value in ("120", "5.4", "50", "100"):
            key("type " + value)
            key("key Tab")
        width = sf("(gimp-drawable-width %s)" % drawable)
        subprocess.run([xdotool, "key", "alt+o"], env=env, check=True)
        start = time.perf_counter()
        grown = _wait(600, lambda: sf("(gimp-drawable-width %s)" % drawable) != width)
        result["operation"] = {"wall_s": time.perf_counter() - start}
        if not grown:
            sys.exit("bench-e2e: the operation did not finish in GIMP; see " + log_path)
        renders = [float(ms) for ms in re.findall(r"rendered .* in ([0-9.]+) ms", open(log_path).read())]
        result["operation"]["rectangles"] = len(renders)
        result["operation"]["in_operation_s"] = sum(renders) / 1000
        op_png = os.path.join(work, "gimp-operation.png")
        sf('(file-png-save2 1 %s %s "%s" "%s" 0 1 0 0 1 0 0 0 1)' % (image, drawable, op_png, op_png))
        # Byte-exact: each against the program's render (the plug-in's is the shadow alone).
        shadowfx = os.path.join(build, "shadowfx")
        for name, png, extra in (("plug-in", plugin_png, []), ("operation", op_png, ["--composite"])):
            reference = os.path.join(work, "gimp-reference-%s.png" % name.replace(" ", "-"))
            subprocess.run([shadowfx, "render", layer, "-o", reference, "--blur", "50", "--distance", "5.4",
                            "--intensity", "100"] + extra, check=True, stdout=subprocess.DEVNULL)
            result[name]["byte_exact"] = _same_png(png, reference)
        return result
    finally:
        if gimp is not None:
            try:
                os.killpg(gimp.pid, 9)
            except ProcessLookupError:
                pass
            gimp.wait()
        xvfb.terminate()
        xvfb.wait()
