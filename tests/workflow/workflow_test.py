"""End-to-end test of the whole-metagenome workflow (workflow/Snakefile).

Simulates 2 samples x 3 contigs with nuvex-sim: sample1 as an indexed BAM,
sample2 as SAM with contig2's reads removed and one contig3 record stripped
of its q-scores. contig1 is split into two regions, contig2 is too short,
contig3 is one region. Runs the workflow on 2 cores and checks the table's
shape and statuses, that every estimate equals a direct nuvex -surface run on
the unsplit contig, the window table, the plot files, the kept logs and
benchmarks, the summary printed at the end and the exit status of a run with
a failed contig, and that a second run (also with other threads) finds
nothing to do. Then: the same run with every job in a process of its own (as
on a cluster) gives the same tables; unknown config keys and a profile's
placeholder are errors before anything runs; a study of 3 samples x 1000
contigs makes few jobs; a job stopped by SIGTERM leaves no temporary file.

Usage: workflow_test.py SOURCE_DIR BIN_DIR. Exit status 77 (a skip for
ctest) when snakemake is not installed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR, BIN_DIR = sys.argv[1], sys.argv[2]
SNAKEMAKE = shutil.which("snakemake")
TABLE = os.path.join(SOURCE_DIR, "example", "lk_n20_t0.01.txt")

# A contig split at a block boundary, with regions overlapping by the largest
# pair distance, gives the unsplit estimate but for the order of summation;
# both are printed to 6 significant digits.
REL_TOLERANCE = 1e-5

HEADER = ["sample", "contig", "length", "mean_depth", "pairs", "theta", "rho",
          "ci_low", "ci_high", "status"]
EXPECTED_STATUS = {
    ("sample1", "contig1"): "ok",
    ("sample1", "contig2"): "too short",
    ("sample1", "contig3"): "ok",
    ("sample2", "contig1"): "ok",
    ("sample2", "contig2"): "no reads",
    ("sample2", "contig3"): "failed: nuvex-bam2xml: read '{}' has no base qualities "
                            "(give -Q to use a fixed q-score)",
}


def run(cmd, cwd, **kw):
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{cmd} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout


def snakemake(args, cwd, expect=0):
    """Runs snakemake on the workflow; returns its output and messages."""
    cmd = [SNAKEMAKE, "-s", os.path.join(SOURCE_DIR, "workflow", "Snakefile")] + args
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if r.returncode != expect:
        raise AssertionError(f"{cmd} ended with {r.returncode}, not {expect}:\n{r.stdout}\n{r.stderr}")
    return r.stdout + r.stderr


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f]


def close(a, b):
    return abs(a - b) <= REL_TOLERANCE * max(abs(a), abs(b))


class WorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nuvex_workflow_")
        sim = os.path.join(BIN_DIR, "nuvex-sim")
        base = ["-contigs", "3", "-L", "2000,400,1200", "-n", "40,10,30", "-theta", "0.01",
                "-max-depth", "8", "-samples", "2", "-seed", "7"]
        cls.set = os.path.join(cls.tmp, "set")
        run([sim] + base + ["-format", "bam", "-o", cls.set], cls.tmp)
        run([sim] + base + ["-format", "sam", "-o", os.path.join(cls.tmp, "sam")], cls.tmp)
        # sample2 as SAM: no reads on contig2, the first contig3 record without q-scores.
        cls.sam = os.path.join(cls.set, "sample2.sam")
        broken = False
        with open(os.path.join(cls.tmp, "sam", "sample2.sam")) as src, open(cls.sam, "w") as dst:
            for line in src:
                f = line.rstrip("\n").split("\t")
                if not line.startswith("@") and f[2] == "contig2":
                    continue
                if not line.startswith("@") and f[2] == "contig3" and not broken:
                    f[10] = "*"
                    broken = f[0]
                dst.write("\t".join(f) + "\n")
        key = ("sample2", "contig3")
        EXPECTED_STATUS[key] = EXPECTED_STATUS[key].format(broken)
        cls.bam = os.path.join(cls.set, "sample1.bam")
        cls.out = os.path.join(cls.tmp, "out")
        cls.config = [f"samples={os.path.join(cls.tmp, 'samples.tsv')}", f"table={TABLE}",
                      f"outdir={cls.out}", f"bindir={BIN_DIR}", "region_length=1500",
                      "ci_block=500", "windows=1000", "ci=20", "min_length=1000", "min_depth=1",
                      "failures_ok=true"]
        with open(os.path.join(cls.tmp, "samples.tsv"), "w") as f:
            f.write(f"sample\tbam\nsample1\t{cls.bam}\nsample2\t{cls.sam}\n")
        cls.run_log = snakemake(["--cores", "2", "--config"] + cls.config, cls.tmp)
        cls.rows = read_tsv(os.path.join(cls.out, "rho.tsv"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def row(self, sample, contig):
        return dict(zip(HEADER, next(r for r in self.rows[1:] if r[:2] == [sample, contig])))

    def test_table_shape_and_status(self):
        self.assertEqual(HEADER, self.rows[0])
        self.assertEqual([list(k) for k in EXPECTED_STATUS], [r[:2] for r in self.rows[1:]])
        for r in self.rows[1:]:
            self.assertEqual(len(HEADER), len(r), r)
            self.assertEqual(EXPECTED_STATUS[(r[0], r[1])], r[9])
            if r[9] != "ok":
                self.assertEqual(["NA"] * 5, r[4:9], r)
        self.assertEqual(["2000", "400", "1200"], [r[2] for r in self.rows[1:4]])
        self.assertEqual("0.000", self.row("sample2", "contig2")["mean_depth"])

    def test_estimates_equal_direct_runs_on_unsplit_contigs(self):
        for (sample, contig), status in EXPECTED_STATUS.items():
            if status != "ok":
                continue
            path = self.bam if sample == "sample1" else self.sam
            xml = run([os.path.join(BIN_DIR, "nuvex-bam2xml"), path, "-c", contig], self.set)
            line = run([os.path.join(BIN_DIR, "nuvex"), "-i", "-", "-lk", TABLE, "-surface"],
                       self.set, input=xml).splitlines()[-1].split("\t")
            got = self.row(sample, contig)
            with self.subTest(sample=sample, contig=contig):
                self.assertTrue(close(float(line[0]), float(got["theta"])), (line, got))
                self.assertTrue(close(float(line[1]), float(got["rho"])), (line, got))
                self.assertGreater(int(got["pairs"]), 0)
                self.assertLessEqual(float(got["ci_low"]), float(got["ci_high"]))

    def test_split_contig_ran_as_two_regions(self):
        for sample in ("sample1", "sample2"):
            logs = sorted(os.listdir(os.path.join(self.out, "logs", sample, "contig1")))
            self.assertEqual(["1-1500.log", "1501-2000.log", "combine.log"], logs)
        self.assertEqual(["1-1200.log", "combine.log"],
                         sorted(os.listdir(os.path.join(self.out, "logs", "sample1", "contig3"))))

    def test_failed_contig_keeps_its_log(self):
        with open(os.path.join(self.out, "logs", "sample2", "contig3", "1-1200.log")) as f:
            self.assertIn("has no base qualities", f.read())

    def test_window_table(self):
        rows = read_tsv(os.path.join(self.out, "rho_windows.tsv"))
        self.assertEqual(["sample", "contig", "start", "end", "pairs", "rho", "ci_low", "ci_high"],
                         rows[0])
        ok = {k for k, s in EXPECTED_STATUS.items() if s == "ok"}
        self.assertEqual(ok, {(r[0], r[1]) for r in rows[1:]})
        for r in rows[1:]:
            self.assertEqual(8, len(r), r)
            self.assertEqual(1, int(r[2]) % 1000, r)

    def test_plot_files(self):
        with open(os.path.join(self.out, "rho.png"), "rb") as f:
            self.assertEqual(b"\x89PNG", f.read(4))
        with open(os.path.join(self.out, "rho.pdf"), "rb") as f:
            self.assertEqual(b"%PDF", f.read(4))

    def test_rerun_has_nothing_to_do(self):
        log = run([SNAKEMAKE, "-s", os.path.join(SOURCE_DIR, "workflow", "Snakefile"),
                   "--cores", "2", "--dry-run", "--config"] + self.config, self.tmp)
        self.assertIn("Nothing to be done", log)

    def test_settings_that_keep_the_results_rerun_nothing(self):
        for extra in (["threads=2"], ["failures_ok=false", "plot_window_contigs=4"]):
            with self.subTest(extra=extra):
                log = snakemake(["--cores", "2", "--dry-run", "--config"] + self.config + extra, self.tmp)
                self.assertIn("Nothing to be done", log)

    def summary_lines(self):
        return [
            "nuvex workflow: 6 contigs in 2 samples: 3 ok, 2 skipped, 1 failed",
            "  skipped: 1 no reads, 1 too short",
            "  sample2 contig3: " + EXPECTED_STATUS[("sample2", "contig3")],
        ]

    def test_summary_at_the_end(self):
        with open(os.path.join(self.out, "summary.txt")) as f:
            summary = f.read().splitlines()
        self.assertEqual(self.summary_lines(), summary[:3])
        self.assertEqual(f"results: {self.out}/rho.tsv; logs: {self.out}/logs", summary[-1])
        log = self.run_log.splitlines()
        start = log.index(self.summary_lines()[0])
        self.assertEqual(summary[:-1] + ["failed contigs are accepted (failures_ok)", summary[-1]],
                         log[start:start + len(summary) + 1])
        # The bootstrap of these short contigs warns that it has few blocks.
        with open(os.path.join(self.out, "warnings.tsv")) as f:
            warnings = [line.rstrip("\n").split("\t") for line in f]
        self.assertEqual(["sample", "contig", "warning"], warnings[0])
        self.assertIn(["sample1", "contig3", "nuvex-combine: Warning: only 3 blocks of 500 positions "
                       "hold pairs, so the bootstrap interval is coarse; shorter blocks (-ci-block) "
                       "give more"], warnings)

    def test_failed_contig_fails_the_run(self):
        config = [c for c in self.config if not c.startswith("failures_ok")]
        log = snakemake(["--cores", "2", "--config"] + config, self.tmp, expect=1)
        lines = log.splitlines()
        start = lines.index(self.summary_lines()[0])
        self.assertEqual(self.summary_lines(), lines[start:start + 3])
        self.assertIn(f"1 contig failed (their status in {self.out}/rho.tsv, their logs under "
                      f"{self.out}/logs/); give failures_ok=true to accept failed contigs", log)
        self.assertNotIn("failures_ok)", log)

    def test_benchmarks_record_the_programs(self):
        with open(os.path.join(self.out, "benchmarks", "sample1", "j1.tsv")) as f:
            header, row = [line.rstrip("\n").split("\t") for line in f]
        self.assertEqual(["s", "h:m:s", "max_rss", "max_vms", "max_uss", "max_pss", "io_in", "io_out",
                          "mean_load", "cpu_time"], header)
        values = dict(zip(header, row))
        # nuvex holds at least its table (several MB) and runs for a while.
        self.assertGreater(float(values["cpu_time"]), 0.05)
        self.assertGreater(float(values["max_rss"]), 5)

    def test_jobs_in_processes_of_their_own(self):
        # --cluster-sync runs each job through a fresh snakemake, as a batch
        # job would: a job sees only its declared inputs.
        out = os.path.join(self.tmp, "out_cluster")
        config = [c for c in self.config if not c.startswith("outdir=")] + [f"outdir={out}"]
        snakemake(["--jobs", "2", "--cluster-sync", "sh", "--config"] + config, self.tmp)
        for name in ("rho.tsv", "rho_windows.tsv", "warnings.tsv"):
            with self.subTest(file=name):
                with open(os.path.join(self.out, name)) as a, open(os.path.join(out, name)) as b:
                    self.assertEqual(a.read(), b.read())

    def test_errors_before_anything_runs(self):
        cases = [
            (["ci_blok=1000"], [], "unknown config key ci_blok (did you mean ci_block?)"),
            (["plot_contig=10"], [], "unknown config key plot_contig (did you mean plot_contigs?)"),
            ([], ["--cluster-sync", "sh", "--default-resources", "slurm_account=YOUR_ACCOUNT"],
             "default resource slurm_account is still the placeholder YOUR_ACCOUNT"),
        ]
        for extra, options, message in cases:
            with self.subTest(extra=extra, options=options):
                log = snakemake(["--cores", "2", "--dry-run"] + options + ["--config"] + self.config
                                + extra, self.tmp, expect=1)
                self.assertIn(message, log)


class StudyTest(unittest.TestCase):
    """3 samples x 1000 contigs of 2 kb at depth 2: the plans make few jobs."""

    def test_job_count(self):
        tmp = tempfile.mkdtemp(prefix="nuvex_study_")
        try:
            run([os.path.join(BIN_DIR, "nuvex-sim"), "-contigs", "1000", "-L", "2000", "-n", "20",
                 "-samples", "3", "-max-depth", "6", "-format", "bam", "-seed", "3", "-o", "set"], tmp)
            bams = ",".join(f"set/sample{i}.bam" for i in (1, 2, 3))
            config = ["--config", f"bams={bams}", f"table={TABLE}", "outdir=out", f"bindir={BIN_DIR}"]
            plans = [f"out/plan/sample{i}.tsv" for i in (1, 2, 3)]
            snakemake(["--cores", "2"] + plans + config, tmp)
            log = snakemake(["--cores", "2", "--dry-run"] + config, tmp)
            stats = dict(re.findall(r"^(\w+)\s+(\d+)", log[log.index("Job stats"):], re.M))
            # One job per 20 million aligned bases: 1000 x (2000 x 2 + 20000) is 2 jobs per sample.
            self.assertEqual("6", stats["estimate"])
            self.assertEqual("3", stats["combine"])
            self.assertLessEqual(int(stats["total"]), 100)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class DepthLossTest(unittest.TestCase):
    """A contig whose first 40% hold ten copies of each read (a collapsed
    repeat): with max_depth_ratio 3 those positions are left out of the
    listing's depth and of the estimate, and the contig's status says that
    most of its pairs were lost, beside an estimate made on the rest."""

    def test_most_pairs_lost(self):
        if "-max-depth-ratio" not in run([os.path.join(BIN_DIR, "nuvex"), "-h"], "."):
            self.skipTest("this nuvex has no -max-depth-ratio")
        tmp = tempfile.mkdtemp(prefix="nuvex_depth_")
        try:
            run([os.path.join(BIN_DIR, "nuvex-sim"), "-L", "3000", "-n", "30", "-theta", "0.01",
                 "-max-depth", "8", "-format", "sam", "-seed", "9", "-o", "sim"], tmp)
            with open(os.path.join(tmp, "sim", "sample1.sam")) as src, \
                    open(os.path.join(tmp, "repeat.sam"), "w") as dst:
                for line in src:
                    dst.write(line)
                    f = line.rstrip("\n").split("\t")
                    if not line.startswith("@") and int(f[3]) <= 1200:
                        for k in range(9):
                            dst.write("\t".join([f"{f[0]}_copy{k}"] + f[1:]) + "\n")
            log = snakemake(["--cores", "2", "--config", "bams=repeat.sam", f"table={TABLE}",
                             "outdir=out", f"bindir={BIN_DIR}", "min_depth=1", "max_depth_ratio=3"],
                            tmp)
            self.assertIn("nuvex workflow: 1 contig in 1 sample: 0 ok, 1 most pairs lost, 0 skipped, "
                          "0 failed", log)
            row = dict(zip(HEADER, read_tsv(os.path.join(tmp, "out", "rho.tsv"))[1]))
            self.assertRegex(row["status"], r"^most pairs lost: [3-9]\d% of covered positions left "
                                            r"out as deeper than 3 x the median depth \(max_depth_ratio\)$")
            self.assertGreater(float(row["rho"]), 0)
            self.assertGreater(int(row["pairs"]), 0)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class StopTest(unittest.TestCase):
    """An estimate job stopped by SIGTERM stops its programs and leaves no
    temporary file."""

    def test_sigterm(self):
        tmp = tempfile.mkdtemp(prefix="nuvex_stop_")
        try:
            run([os.path.join(BIN_DIR, "nuvex-sim"), "-L", "30000", "-n", "100", "-pairs", "10",
                 "-theta", "0.01", "-max-depth", "20", "-format", "bam", "-seed", "5", "-o", "set"], tmp)
            sys.path.insert(0, os.path.join(SOURCE_DIR, "workflow", "scripts"))
            import nuvex_plan
            settings = nuvex_plan.Settings.from_config({
                "table": TABLE, "min_length": 1, "min_depth": 0, "region_length": 1000000,
                "overlap": 40000, "job_bases": 10 ** 9, "max_job_mem_mb": 8000,
                "pair_kb_per_base": 3, "ci_block": 5000, "ci": 0, "seed": 1, "windows": 0,
                "window_step": 0, "threads": 1, "model": "gc", "plot_contigs": 1,
                "plot_window_contigs": 0, "max_depth_ratio": 0})
            listing = os.path.join(tmp, "listing.tsv")
            with open(listing, "w") as f:
                f.write(run([os.path.join(BIN_DIR, "nuvex-bam2xml"), "-l", "set/sample1.bam"], tmp))
            nuvex_plan.write_plan(os.path.join(tmp, "plan.tsv"), nuvex_plan.make_plan(
                nuvex_plan.read_listing(listing, settings), settings), settings)
            shutil.copy(os.path.join(SOURCE_DIR, "share", "nuvex_r.dtd"), tmp)
            out = os.path.join(tmp, "job")
            job = subprocess.Popen(
                [sys.executable, os.path.join(SOURCE_DIR, "workflow", "scripts", "nuvex_jobs.py"),
                 "estimate", "--plan=plan.tsv", "--job=j1",
                 f"--bam2xml={BIN_DIR}/nuvex-bam2xml", f"--nuvex={BIN_DIR}/nuvex",
                 f"--bam={tmp}/set/sample1.bam", f"--table={TABLE}", "--dtd=nuvex_r.dtd",
                 f"--out={out}", "--logs=logs", "--log=job.log", "--threads=1", "--mem-mb=2000"],
                cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            # Wait until nuvex runs, writing its curves under a temporary name.
            while job.poll() is None and not any(n.startswith(".curves.") for n in self.files(out)):
                time.sleep(0.05)
            self.assertIsNone(job.poll(), "the job ended before it could be stopped")
            job.send_signal(signal.SIGTERM)
            _, err = job.communicate(timeout=120)
            self.assertEqual(128 + signal.SIGTERM, job.returncode, err)
            self.assertEqual([], [n for n in self.files(out) if n.startswith(".")])
            self.assertEqual([], self.programs_reading(tmp))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    @staticmethod
    def files(folder):
        return os.listdir(folder) if os.path.isdir(folder) else []

    @staticmethod
    def programs_reading(folder):
        """Command lines of running processes that name `folder`."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if folder in cmd and "nuvex" in cmd:
                found.append(cmd)
        return found


if __name__ == "__main__":
    if SNAKEMAKE is None:
        print("snakemake is not installed: workflow test skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
