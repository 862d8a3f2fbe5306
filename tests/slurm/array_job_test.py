#!/usr/bin/env python3
"""The README's Slurm array job on a Slurm of the test's own: munge, slurmctld and slurmd on
this machine, with their configuration, state, spool, sockets and logs in a temporary folder
and their ports free ones of 127.0.0.1. One task is killed mid-run (waiting on a FIFO for a
frame, its temporary file in place) and requeued; the folder must then hold exactly the files
of one plain run. Exits 77 (skipped) with the reason where Slurm cannot be started here.

Usage: array_job_test.py SHADOWFX README.md
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
# A task's frames: with --shard 3/8, frames 2, 10 and 18; frame 10 is read from a FIFO.
SHOTS = 24
KILLED_TASK = 3
FIFO_FRAME = 10


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def Tool(name):
    path = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if path is None:
        raise Skip(f"{name} is not installed (Debian: slurm-wlm and munge; scripts/install-deps.sh farm)")
    return path


def FreePort():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def Until(ready, seconds):
    """Whether ready() came true within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(0.05)
    return False


def Await(what, ready, seconds, failure=None):
    if not Until(ready, seconds):
        raise (failure or Failure)(f"no {what} within {seconds} s")


def StartTime(pid):
    """When the process started (so that a reused pid is not taken for it), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def Command(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


class Cluster:
    """The daemons, each a child of this process, stopped by their process ids."""

    def __init__(self, root):
        self.root = root
        self.tools = {n: Tool(n) for n in ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "scontrol",
                                           "scancel", "sinfo")}
        self.daemons = []
        self.seen = {}  # pid: start time
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.watcher = None
        self.env = dict(os.environ)
        self.env["SLURM_CONF"] = os.path.join(root, "slurm.conf")
        # Whatever runs under these daemons carries this, so that nothing of theirs outlives the test.
        self.env["SHADOWFX_SLURM_TEST"] = root
        for key in [k for k in self.env if k.startswith("SLURM_") and k != "SLURM_CONF"]:
            del self.env[key]

    def Log(self, name):
        return open(os.path.join(self.root, "log", name), "ab")

    def Run(self, *args, check=True):
        done = subprocess.run([self.tools.get(args[0], args[0]), *args[1:]], env=self.env, cwd=self.root,
                              capture_output=True, text=True, timeout=60)
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(args)}: {done.stderr.strip() or done.stdout.strip()}")
        return done

    def Start(self, name, *args):
        process = subprocess.Popen([self.tools[name], *args], env=self.env, cwd=self.root,
                                   stdin=subprocess.DEVNULL, stdout=self.Log(name + ".out"),
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.daemons.append(process)
        return process

    def Alive(self, process, name):
        if process.poll() is not None:
            raise Skip(f"{name} could not start here (exit {process.returncode}):\n" + self.Tail(name + ".out"))

    def Tail(self, name, lines=15):
        try:
            with open(os.path.join(self.root, "log", name), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def Watch(self):
        """Looks for the test's processes all along: a step's process gives up the marks
        that show it to be the test's a while before it ends."""
        while not self.stopped.is_set():
            self.Ours()
            self.stopped.wait(0.02)

    def Up(self):
        root = self.root
        self.watcher = threading.Thread(target=self.Watch, daemon=True)
        self.watcher.start()
        for folder in ("munge", "state", "spool", "log", "jobs"):
            os.makedirs(os.path.join(root, folder))
        # munged wants its socket's folders searchable by everyone, its key for its user alone.
        os.chmod(root, 0o755)
        os.chmod(os.path.join(root, "munge"), 0o755)
        munge = os.path.join(root, "munge")
        key = os.path.join(munge, "munge.key")
        if self.Run("mungekey", "--create", f"--keyfile={key}", check=False).returncode != 0:
            raise Skip("mungekey could not make a key")
        self.socket = os.path.join(munge, "munge.socket")
        munged = self.Start("munged", "--foreground", f"--key-file={key}", f"--socket={self.socket}",
                            f"--pid-file={munge}/munged.pid", f"--log-file={munge}/munged.log",
                            f"--seed-file={munge}/munged.seed")

        def munge_ready():
            self.Alive(munged, "munged")
            return os.path.exists(self.socket)

        Await("munge socket", munge_ready, 30, Skip)
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        host = socket.gethostname().split(".")[0]
        self.node = "shadowfxnode"
        conf = f"""ClusterName=shadowfxtest
SlurmctldHost={host}(127.0.0.1)
SlurmUser={user}
SlurmdUser={user}
SlurmctldPort={FreePort()}
SlurmdPort={FreePort()}
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.socket}
StateSaveLocation={root}/state
SlurmdSpoolDir={root}/spool
SlurmctldPidFile={root}/slurmctld.pid
SlurmdPidFile={root}/slurmd.pid
SlurmctldLogFile={root}/log/slurmctld.log
SlurmdLogFile={root}/log/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
JobRequeue=1
KillWait=5
MinJobAge=600
InactiveLimit=0
NodeName={self.node} NodeHostname={host} NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
"""
        with open(self.env["SLURM_CONF"], "w") as f:
            f.write(conf)
        ctld = self.Start("slurmctld", "-D", "-f", self.env["SLURM_CONF"])
        slurmd = self.Start("slurmd", "-D", "-N", self.node, "-f", self.env["SLURM_CONF"])

        def node_idle():
            self.Alive(ctld, "slurmctld")
            self.Alive(slurmd, "slurmd")
            state = self.Run("sinfo", "-h", "-N", "-o", "%T", check=False)
            return state.returncode == 0 and state.stdout.strip() == "idle"

        try:
            Await("idle node", node_idle, 60, Skip)
        except Skip as e:
            raise Skip(f"{e}\nslurmctld:\n{self.Tail('slurmctld.log')}\nslurmd:\n{self.Tail('slurmd.log')}")

    def Tasks(self, job):
        """Each array task's state, by its index."""
        shown = self.Run("scontrol", "-o", "show", "job", str(job), check=False).stdout
        tasks = {}
        for line in shown.splitlines():
            index = re.search(r"\bArrayTaskId=(\d+)\b", line)
            state = re.search(r"\bJobState=(\w+)", line)
            if index and state:
                tasks[int(index.group(1))] = state.group(1)
        return tasks

    def Down(self, job):
        if job is not None:
            self.Run("scancel", str(job), check=False)
            # A step that ends closes its files first: it counts until its process is gone.
            Until(lambda: not self.Ours("slurmstepd") and not [p for p in self.Seen() if Command(p) == "slurmstepd"], 60)
        # The node first, then the controller, then munge; each asked, then made to.
        for process in reversed(self.daemons):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # Whatever of theirs is left goes with them.
        Until(lambda: not (set(self.Seen()) - {os.getpid()}), 10)
        self.stopped.set()
        if self.watcher is not None:
            self.watcher.join()
        for pid in set(self.Ours()) | set(self.Seen()):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        Until(lambda: not self.Seen(), 10)

    def Ours(self, command=None, also=None):
        """Processes of this test's daemons and of what they started: those that carry its
        mark in their environment or hold a file of its folder open (slurmstepd writes its
        title over its environment), by command and one more variable of their environment
        when asked."""
        marks = [f"SHADOWFX_SLURM_TEST={self.root}".encode()] + ([also.encode()] if also else [])
        inside = self.root + os.sep
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if command is not None and f.read().strip() != command:
                        continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
                marked = all(m in environ for m in marks)
                if not marked and also is None:
                    fds = f"/proc/{entry}/fd"
                    marked = any(os.readlink(os.path.join(fds, fd)).startswith(inside) for fd in os.listdir(fds))
                if marked:
                    found.append(int(entry))
                    with self.lock:
                        self.seen.setdefault(int(entry), StartTime(int(entry)))
            except OSError:
                continue
        return found

    def Seen(self):
        """The processes once found to be the test's that are still alive."""
        with self.lock:
            seen = dict(self.seen)
        return [pid for pid, start in seen.items() if start is not None and StartTime(pid) == start]


def ArrayScript(readme):
    """The README's Slurm array job, as it is written there."""
    with open(readme) as f:
        text = f.read()
    found = re.search(r"A Slurm array job:\n\n((?:    .*\n)+)", text)
    if not found:
        raise Failure("the README has no Slurm array job")
    return "".join(line[4:] + "\n" for line in found.group(1).splitlines())


def Main(shadowfx, readme):
    shadowfx = os.path.abspath(shadowfx)
    root = tempfile.mkdtemp(prefix="shadowfx-slurm-")
    cluster = None
    job = None
    try:
        cluster = Cluster(root)
        cluster.Up()
        jobs = os.path.join(root, "jobs")
        env = cluster.env
        env["PATH"] = os.path.dirname(os.path.abspath(shadowfx)) + os.pathsep + env.get("PATH", "")
        script = ArrayScript(readme)
        if "--array=1-8" not in script or '"$SLURM_ARRAY_TASK_ID/8"' not in script:
            raise Failure("the README's array job is not the one this test knows:\n" + script)
        with open(os.path.join(jobs, "array.sh"), "w") as f:
            f.write(script)

        # The layers the job renders, and what one plain run writes from them.
        layers = os.path.join(jobs, "layers")
        os.makedirs(layers)
        sample = os.path.join(layers, "sample.png")
        subprocess.run([shadowfx, "sample", sample, "--size", "160x120"], check=True, capture_output=True)
        shots, reference = os.path.join(jobs, "shots"), os.path.join(jobs, "reference")
        os.makedirs(shots)
        os.makedirs(reference)
        for n in range(1, SHOTS + 1):
            shutil.copy(sample, os.path.join(reference, f"shot_{n:04}.png"))
            if n != FIFO_FRAME:
                shutil.copy(sample, os.path.join(shots, f"shot_{n:04}.png"))
        fifo = os.path.join(shots, f"shot_{FIFO_FRAME:04}.png")
        os.mkfifo(fifo)
        command = re.search(r"shadowfx render (.*)", script.replace("\\\n", " ")).group(1)
        plain = re.sub(r' --shard "\$SLURM_ARRAY_TASK_ID/8"| --skip-existing', "", command)
        plain = plain.replace("shots/", "reference/").replace("out/", "full/")
        subprocess.run([shadowfx, "render", *plain.split(), "-q"], check=True, cwd=jobs, capture_output=True)

        submitted = cluster.Run("sbatch", "--parsable", f"--chdir={jobs}", f"--output={jobs}/task_%a.log",
                                os.path.join(jobs, "array.sh"))
        job = int(submitted.stdout.strip().split(";")[0])

        # The task is under way: its first and last frames written, its middle one's
        # temporary file in place while it waits on the FIFO.
        out = os.path.join(jobs, "out")
        temporary = os.path.join(out, f".shot_{FIFO_FRAME:04}.png.shadowfx")
        task = f"{job}_{KILLED_TASK}"

        def mid_run():
            return os.path.exists(temporary) and all(
                os.path.exists(os.path.join(out, f"shot_{n:04}.png")) for n in (FIFO_FRAME - 8, FIFO_FRAME + 8))

        Await(f"task {KILLED_TASK} in its middle frame", mid_run, 120)
        # Killed outright, as a crash or a lost node would end it: nothing can clean up.
        killed = cluster.Ours("shadowfx", f"SLURM_ARRAY_TASK_ID={KILLED_TASK}")
        if len(killed) != 1:
            raise Failure(f"task {KILLED_TASK}'s shadowfx is not one process: {killed}")
        os.kill(killed[0], 9)
        Await(f"end of task {KILLED_TASK}",
              lambda: cluster.Tasks(job).get(KILLED_TASK) not in ("RUNNING", "COMPLETING"), 60)
        if not os.path.exists(temporary):
            raise Failure("the killed task left no temporary file: the kill came too late to show anything")
        # The frame's layer is there for the requeued task.
        os.unlink(fifo)
        shutil.copy(sample, fifo)
        cluster.Run("scontrol", "requeue", task)
        # A requeued task waits two minutes before it may start again.
        cluster.Run("scontrol", "update", f"jobid={task}", "StartTime=now")

        def all_done():
            tasks = cluster.Tasks(job)
            failed = [i for i, state in tasks.items() if state in ("FAILED", "CANCELLED", "NODE_FAIL", "TIMEOUT")
                      and i != KILLED_TASK]
            if failed:
                raise Failure(f"tasks {failed} ended as {[tasks[i] for i in failed]}")
            return len(tasks) == 8 and all(state == "COMPLETED" for state in tasks.values())

        Await("completion of every task", all_done, 180)
        written = sorted(os.listdir(out))
        expected = sorted(os.listdir(os.path.join(jobs, "full")))
        if written != expected:
            raise Failure(f"the folder holds {written}, one run writes {expected}")
        for name in expected:
            with open(os.path.join(out, name), "rb") as a, open(os.path.join(jobs, "full", name), "rb") as b:
                if a.read() != b.read():
                    raise Failure(f"{name} is not the file one run writes")
        print(f"ok: {len(expected)} frames over 8 tasks, task {KILLED_TASK} killed mid-run and requeued")
        return 0
    except Skip as e:
        print(f"SKIP: Slurm cannot run here: {e}")
        return SKIP
    except Failure as e:
        print(f"FAIL: {e}")
        if cluster is not None:
            for name in ("slurmctld.log", "slurmd.log"):
                print(f"--- {name}\n{cluster.Tail(name, 30)}")
            for n in range(1, 9):
                log = os.path.join(root, "jobs", f"task_{n}.log")
                if os.path.exists(log):
                    with open(log, errors="replace") as f:
                        print(f"--- task {n}\n{f.read()}")
        return 1
    finally:
        if cluster is not None:
            cluster.Down(job)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1], sys.argv[2]))
