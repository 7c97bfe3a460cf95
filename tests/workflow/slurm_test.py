"""The workflow on a real scheduler: a one-node SLURM cluster started on this
machine for the test.

Installs Debian's slurm-wlm and munge when they are missing (as root), starts
munged, slurmctld and slurmd with files of their own in a temporary folder (a
minimal slurm.conf: linuxproc process tracking, no accounting, the node as
`slurmd -C` reads it), runs the workflow through the shipped profile
workflow/profiles/slurm with the site settings given on the command line, and
checks that the estimate and combine jobs went through SLURM, that the local
steps did not, and that the tables equal those of a local run. Stops the
daemons it started, by their process ids.

Usage: slurm_test.py SOURCE_DIR BIN_DIR. Exit status 77 (a skip for ctest),
with the reason, where snakemake is missing, where SLURM cannot be installed
or where its daemons do not start.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR, BIN_DIR = sys.argv[1], sys.argv[2]
SNAKEMAKE = shutil.which("snakemake")
TABLE = os.path.join(SOURCE_DIR, "example", "lk_n20_t0.01.txt")
PACKAGES = ["slurm-wlm", "munge"]
# Seconds the daemons get to start and the node to come up.
START_TIMEOUT = 60


def skip(reason):
    print(f"SLURM test skipped: {reason}")
    sys.exit(77)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def install():
    """Installs the SLURM packages when a program is missing; skips where it cannot."""
    if all(shutil.which(p) for p in ("slurmctld", "slurmd", "munged", "sbatch")):
        return
    if os.geteuid() != 0:
        skip("slurm-wlm and munge are not installed and the test does not run as root "
             "to install them")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    lock = ["-o", "DPkg::Lock::Timeout=600"]
    r = run(["apt-get"] + lock + ["install", "-y", "-qq"] + PACKAGES, env=env)
    if r.returncode != 0:
        run(["apt-get"] + lock + ["update", "-qq"], env=env)
        r = run(["apt-get"] + lock + ["install", "-y", "-qq"] + PACKAGES, env=env)
    if r.returncode != 0:
        skip(f"apt-get install {' '.join(PACKAGES)} failed: {r.stderr.strip()[-300:]}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """munged, slurmctld and slurmd of one node, in a folder of their own."""

    def __init__(self, folder):
        self.folder = folder
        self.pids = []
        self.conf = os.path.join(folder, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf, USER=os.environ.get("USER") or "root")

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        """Starts the daemons; returns None, or why the cluster did not come up."""
        for d in ("state", "spool", "munge"):
            os.makedirs(self.path(d), mode=0o700, exist_ok=True)
        key = self.path("munge/munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        sock = self.path("munge/munge.socket")
        r = run(["munged", "--force", f"--key-file={key}", f"--socket={sock}",
                 f"--pid-file={self.path('munge/munged.pid')}",
                 f"--log-file={self.path('munge/munged.log')}",
                 f"--seed-file={self.path('munge/munged.seed')}"])
        if r.returncode != 0:
            return f"munged did not start: {r.stderr.strip()}"
        self._remember("munge/munged.pid")
        node = run(["slurmd", "-C"]).stdout.splitlines()[0]
        host = socket.gethostname().split(".")[0]
        node = re.sub(r"^NodeName=\S+", f"NodeName={host}", node)
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=nuvextest
SlurmctldHost={host}
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock}
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
{node} State=UNKNOWN
PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
        for daemon in ("slurmctld", "slurmd"):
            r = run([daemon, "-f", self.conf], env=self.env)
            if r.returncode != 0:
                return f"{daemon} did not start: {r.stderr.strip()} {self.tail(daemon + '.log')}"
            self._remember(f"{daemon}.pid")
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            state = run(["sinfo", "-h", "-o", "%T"], env=self.env).stdout.strip()
            if state in ("idle", "mixed", "allocated"):
                return None
            time.sleep(0.5)
        return (f"the node did not come up within {START_TIMEOUT} s (state '{state}'): "
                f"{self.tail('slurmctld.log')} {self.tail('slurmd.log')}")

    def _remember(self, pid_file):
        """Keeps the process id a daemon wrote, once it is there."""
        path = self.path(pid_file)
        for _ in range(100):
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text.isdigit():
                    self.pids.append(int(text))
                    return
            time.sleep(0.05)

    def tail(self, log):
        try:
            with open(self.path(log)) as f:
                return " | ".join(f.read().splitlines()[-3:])
        except OSError:
            return ""

    def stop(self):
        run(["scancel", "--user", self.env["USER"]], env=self.env)
        for pid in reversed(self.pids):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            for _ in range(100):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)


class SlurmTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nuvex_slurm_")
        sim = [os.path.join(BIN_DIR, "nuvex-sim"), "-contigs", "2", "-L", "2000,1200",
               "-n", "40,30", "-theta", "0.01", "-max-depth", "8", "-samples", "2",
               "-seed", "11", "-format", "bam", "-o", os.path.join(cls.tmp, "set")]
        r = run(sim)
        assert r.returncode == 0, r.stderr
        cls.config = ["--config", "bams=set/sample1.bam,set/sample2.bam", f"table={TABLE}",
                      f"bindir={BIN_DIR}", "region_length=1500", "ci_block=500", "ci=20",
                      "windows=1000", "min_depth=1"]
        local = snakemake(["--cores", "2"] + cls.config + ["outdir=local"], cls.tmp, os.environ)
        assert local.returncode == 0, local.stdout + local.stderr
        cls.log = snakemake(
            ["--profile", os.path.join(SOURCE_DIR, "workflow", "profiles", "slurm"),
             "--default-resources", "slurm_account=None", "slurm_partition=debug",
             "--max-status-checks-per-second", "1", "--latency-wait", "5"]
            + cls.config + ["outdir=cluster"], cls.tmp, CLUSTER.env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_run_succeeds(self):
        self.assertEqual(0, self.log.returncode, self.log.stdout + self.log.stderr)
        self.assertIn("nuvex workflow: 4 contigs in 2 samples: 4 ok, 0 skipped, 0 failed",
                      self.log.stderr)

    def test_batch_jobs_went_through_slurm(self):
        logs = os.path.join(self.tmp, ".snakemake", "slurm_logs")
        rules = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
        # Listing, planning, the theta step, gathering and plotting stay local.
        self.assertEqual(["rule_combine", "rule_estimate", "rule_spectrum"], rules)
        self.assertEqual(2, len(os.listdir(os.path.join(logs, "rule_estimate"))))
        # The profile gives estimate jobs 4 threads: no more than the node has.
        cpus = int(run(["sinfo", "-h", "-o", "%c"], env=CLUSTER.env).stdout.split()[0])
        jobs = run(["scontrol", "-o", "show", "job"], env=CLUSTER.env).stdout.splitlines()
        asked = [re.search(r"JobName=snakejob_(\w+?)_\d+ .*\bNumCPUs=(\d+)", j).groups() for j in jobs]
        # One spectrum and one estimate job (all pieces of a sample) and one
        # combine job per sample.
        self.assertEqual([("combine", "1")] * 2 + [("estimate", str(min(4, cpus)))] * 2
                         + [("spectrum", "1")] * 2, sorted(asked), jobs)
        self.assertEqual(2, len(os.listdir(os.path.join(logs, "rule_spectrum"))))

    def test_results_equal_the_local_run(self):
        for name in ("rho.tsv", "rho_windows.tsv", "warnings.tsv", "compare.tsv"):
            with self.subTest(file=name):
                with open(os.path.join(self.tmp, "local", name)) as a, \
                        open(os.path.join(self.tmp, "cluster", name)) as b:
                    self.assertEqual(a.read(), b.read())


def snakemake(args, cwd, env):
    return run([SNAKEMAKE, "-s", os.path.join(SOURCE_DIR, "workflow", "Snakefile")] + args,
               cwd=cwd, env=env)


CLUSTER = None

if __name__ == "__main__":
    if SNAKEMAKE is None:
        skip("snakemake is not installed")
    if not sys.platform.startswith("linux"):
        skip("the one-node cluster needs Linux")
    install()
    folder = tempfile.mkdtemp(prefix="nuvex_slurmd_")
    CLUSTER = Cluster(folder)
    try:
        why = CLUSTER.start()
        if why:
            CLUSTER.stop()
            skip(why)
        result = unittest.main(argv=[sys.argv[0]], verbosity=2, exit=False).result
    finally:
        CLUSTER.stop()
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
