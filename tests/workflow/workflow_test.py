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

import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

SOURCE_DIR, BIN_DIR = sys.argv[1], sys.argv[2]
SNAKEMAKE = shutil.which("snakemake")
TABLE = os.path.join(SOURCE_DIR, "example", "lk_n20_t0.01.txt")

# A contig split at a block boundary, with regions overlapping by the largest
# pair distance, gives the unsplit estimate but for the order of summation;
# both are printed to 6 significant digits.
REL_TOLERANCE = 1e-5

HEADER = ["sample", "contig", "genome", "length", "mean_depth", "pairs", "theta", "theta_low",
          "theta_high", "rho", "ci_low", "ci_high", "ci_method", "rho_per_theta", "rpt_low",
          "rpt_high", "status"]
# The columns a contig without an estimate has as NA.
ESTIMATE = HEADER[5:16]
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
    # inf: the likelihood still rising at the grid's end, in both runs.
    return a == b or abs(a - b) <= REL_TOLERANCE * max(abs(a), abs(b))


class WorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nuvex_workflow_")
        sim = os.path.join(BIN_DIR, "nuvex-sim")
        base = ["-contigs", "3", "-L", "2000,400,1200", "-n", "40,10,30", "-theta", "0.01",
                "-max-depth", "8", "-samples", "2", "-seed", "8"]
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
            row = dict(zip(HEADER, r))
            self.assertEqual(EXPECTED_STATUS[(r[0], r[1])], row["status"])
            self.assertEqual("NA", row["genome"])
            if row["status"] != "ok":
                self.assertEqual(["NA"] * len(ESTIMATE), [row[k] for k in ESTIMATE], r)
        self.assertEqual(["2000", "400", "1200"], [dict(zip(HEADER, r))["length"] for r in self.rows[1:4]])
        self.assertEqual("0.000", self.row("sample2", "contig2")["mean_depth"])

    def test_estimates_equal_direct_runs_on_unsplit_contigs(self):
        for (sample, contig), status in EXPECTED_STATUS.items():
            if status != "ok":
                continue
            path = self.bam if sample == "sample1" else self.sam
            xml = run([os.path.join(BIN_DIR, "nuvex-bam2xml"), path, "-c", contig], self.set)
            got = self.row(sample, contig)
            # The workflow estimated theta first and ran rho at it.
            line = run([os.path.join(BIN_DIR, "nuvex"), "-i", "-", "-lk", TABLE, "-surface",
                        "-theta", got["theta"]], self.set, input=xml).splitlines()[-1].split("\t")
            with self.subTest(sample=sample, contig=contig):
                self.assertTrue(close(float(line[0]), float(got["theta"])), (line, got))
                self.assertTrue(close(float(line[1]), float(got["rho"])), (line, got))
                self.assertGreater(int(got["pairs"]), 0)
                self.assertLessEqual(float(got["ci_low"]), float(got["ci_high"]))

    def test_split_contig_ran_as_two_regions(self):
        for sample in ("sample1", "sample2"):
            logs = sorted(os.listdir(os.path.join(self.out, "logs", sample, "contig1")))
            # Each piece's theta pass (nuvex-spectrum) keeps its log beside it.
            self.assertEqual(["1-1500.log", "1-1500.theta.log", "1501-2000.log", "1501-2000.theta.log",
                              "combine.log"], logs)
        self.assertEqual(["1-1200.log", "1-1200.theta.log", "combine.log"],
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


# nuvex's grid of rho values: 0.5 e^-7 e^(i/7), i = 0 .. 49.
GRID_RHOS = [0.5 * math.exp(-7.0) * math.exp(i / 7.0) for i in range(50)]
GENOME_HEADER = ["sample", "genome", "contigs", "contigs_estimated", "length", "mean_depth",
                 "pairs", "theta", "theta_low", "theta_high", "rho", "ci_low", "ci_high",
                 "ci_method", "rho_per_theta", "rpt_low", "rpt_high", "status"]
COMPARE_HEADER = ["genome", "sample_a", "sample_b", "rho_a", "rho_b", "ratio", "ratio_low",
                  "ratio_high", "differs"]
GENOME_TOOL_HEADER = ["theta", "theta_low", "theta_high", "rho", "ci_low", "ci_high",
                      "rho_per_theta", "rpt_low", "rpt_high", "pairs", "sites", "blocks", "contigs"]
CONTIG_LENGTH = 5000


def sam_records(path, contig):
    with open(path) as f:
        return [l for l in f if not l.startswith("@") and l.split("\t")[2] == contig]


class GenomeTest(unittest.TestCase):
    """Two genomes in two samples, from two simulations: genome gA (contig1,
    contig2) at rho 0.005 in both samples, genome gB (contig3, contig4) at
    rho 0.005 in sample1 and 0.05 in sample2, genome gC whose only contig
    (contig5, 500 positions) is too short, contig6 in no genome, and a bins
    entry (contig9) that no sample holds. Theta is estimated first (the
    default). Checks genomes.tsv, compare.tsv and the contig rows against
    direct runs of the programs, and that the bins as a FASTA folder give the
    same table."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nuvex_genomes_")
        sim = os.path.join(BIN_DIR, "nuvex-sim")
        lengths = ",".join(str(n) for n in (CONTIG_LENGTH,) * 4 + (500, 4000))
        for name, rho, seed in (("a", "0.005", "13"), ("b", "0.05", "12")):
            run([sim, "-contigs", "6", "-L", lengths, "-n", "150", "-rho", rho, "-theta", "0.01",
                 "-max-depth", "8", "-samples", "2", "-seed", seed, "-format", "sam", "-o", name],
                cls.tmp)
        shutil.copy(os.path.join(cls.tmp, "a", "sample1.sam"), os.path.join(cls.tmp, "s1.sam"))
        # sample2: genome gB from the simulation at ten times the rho.
        with open(os.path.join(cls.tmp, "a", "sample2.sam")) as f:
            lines = [l for l in f if l.startswith("@")]
        for c in range(1, 7):
            source = "b" if c in (3, 4) else "a"
            lines += sam_records(os.path.join(cls.tmp, source, "sample2.sam"), f"contig{c}")
        with open(os.path.join(cls.tmp, "s2.sam"), "w") as f:
            f.writelines(lines)
        with open(os.path.join(cls.tmp, "bins.tsv"), "w") as f:
            f.write("contig1\tgA\ncontig2\tgA\ncontig3\tgB\ncontig4\tgB\ncontig5\tgC\n"
                    "contig9\tgA\n")
        cls.config = ["bams=s1.sam,s2.sam", f"table={TABLE}", "outdir=out", f"bindir={BIN_DIR}",
                      "ci_block=1000", "ci=100", "min_depth=1", "max_depth_ratio=0"]
        cls.log = snakemake(["--cores", "2", "--config"] + cls.config + ["bins=bins.tsv"], cls.tmp)
        cls.out = os.path.join(cls.tmp, "out")
        cls.genomes = read_tsv(os.path.join(cls.out, "genomes.tsv"))
        cls.rows = read_tsv(os.path.join(cls.out, "rho.tsv"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def genome(self, sample, genome):
        return dict(zip(GENOME_HEADER, next(r for r in self.genomes[1:] if r[:2] == [sample, genome])))

    def contig(self, sample, contig):
        return dict(zip(HEADER, next(r for r in self.rows[1:] if r[:2] == [sample, contig])))

    def tool(self, name, args, **kw):
        return run([os.path.join(BIN_DIR, name)] + args, self.tmp, **kw)

    def test_genome_table(self):
        self.assertEqual(GENOME_HEADER, self.genomes[0])
        self.assertEqual([[s, g] for s in ("s1", "s2") for g in ("gA", "gB", "gC")],
                         [r[:2] for r in self.genomes[1:]])
        for sample in ("s1", "s2"):
            a, c = self.genome(sample, "gA"), self.genome(sample, "gC")
            self.assertEqual(["2", "2", str(2 * CONTIG_LENGTH), "ok"],
                             [a["contigs"], a["contigs_estimated"], a["length"], a["status"]])
            self.assertEqual(["1", "0", "500", "no contig estimated"],
                             [c["contigs"], c["contigs_estimated"], c["length"], c["status"]])
            self.assertEqual(["NA"] * 11, [c[k] for k in GENOME_HEADER[6:17]])
        self.assertIn("3 genomes: 4 of 6 genome rows estimated", self.log)

    def test_genome_rows_equal_the_programs_on_their_contigs(self):
        # Direct runs on each contig of the genome, at the genome's theta.
        for s, sample in enumerate(("s1", "s2")):
            for genome, contigs in (("gA", ("contig1", "contig2")), ("gB", ("contig3", "contig4"))):
                got = self.genome(sample, genome)
                listing = ""
                for contig in contigs:
                    xml = self.tool("nuvex-bam2xml", [f"{sample}.sam", "-c", contig])
                    stem = f"direct.{sample}.{contig}"
                    run([os.path.join(BIN_DIR, "nuvex"), "-i", "-", "-lk", TABLE, "-surface",
                         "-model", "gc", "-ci-block", "1000", "-theta", got["theta"],
                         "-curves-out", stem + ".curves"], os.path.join(self.out, "work"), input=xml)
                    self.tool("nuvex-spectrum", ["-i", "-", "-ci-block", "1000", "-o",
                                                 os.path.join(self.out, "work", stem + ".theta")],
                              input=xml)
                    listing += "".join(f"{contig}\t{self.out}/work/{stem}{ext}\n"
                                       for ext in (".curves", ".theta"))
                    self.assertEqual(got["theta"], self.contig(sample, contig)["theta"])
                direct = self.tool("nuvex-genome", ["-ci", "100", "-seed", "1", "-stream", str(s), "-"],
                                   input=listing).splitlines()
                self.assertEqual(GENOME_TOOL_HEADER, direct[0].split("\t"))
                want = dict(zip(GENOME_TOOL_HEADER, direct[1].split("\t")))
                with self.subTest(sample=sample, genome=genome):
                    for k in GENOME_HEADER[6:17]:
                        self.assertEqual("block" if k == "ci_method" else want[k], got[k], k)

    def test_genome_equals_its_contigs_concatenated(self):
        # Reads never span two contigs, so contig2 moved behind contig1 (on a
        # block boundary) gives the same site pairs and columns as the two.
        with open(os.path.join(self.tmp, "s1.sam")) as f:
            header = [l for l in f if l.startswith("@") and not l.startswith("@SQ")]
        records = sam_records(os.path.join(self.tmp, "s1.sam"), "contig1")
        for line in sam_records(os.path.join(self.tmp, "s1.sam"), "contig2"):
            f = line.split("\t")
            f[2], f[3], f[7] = "contig1", str(int(f[3]) + CONTIG_LENGTH), str(int(f[7]) + CONTIG_LENGTH)
            records.append("\t".join(f))
        with open(os.path.join(self.tmp, "joined.sam"), "w") as f:
            f.writelines(header + [f"@SQ\tSN:contig1\tLN:{2 * CONTIG_LENGTH}\n"] + records)
        xml = self.tool("nuvex-bam2xml", ["joined.sam", "-c", "contig1"])
        got = self.genome("s1", "gA")
        spectrum = self.tool("nuvex-spectrum", ["-i", "-", "-ci-block", "1000", "-o", "joined.theta"],
                             input=xml)
        self.assertEqual("", spectrum)
        theta = self.tool("nuvex-genome", ["-"], input=f"joined\t{self.tmp}/joined.theta\n")
        self.assertEqual(got["theta"], theta.splitlines()[1].split("\t")[0])
        line = run([os.path.join(BIN_DIR, "nuvex"), "-i", "-", "-lk", TABLE, "-surface", "-model", "gc",
                    "-ci-block", "1000", "-theta", got["theta"]], os.path.join(self.out, "work"),
                   input=xml).splitlines()[-1].split("\t")
        self.assertTrue(close(float(line[1]), float(got["rho"])), (line, got))

    def test_contig_rows(self):
        for sample in ("s1", "s2"):
            row = self.contig(sample, "contig1")
            genome = self.genome(sample, "gA")
            self.assertEqual("gA", row["genome"])
            self.assertEqual([genome[k] for k in ("theta", "theta_low", "theta_high")],
                             [row[k] for k in ("theta", "theta_low", "theta_high")])
            self.assertTrue(close(float(row["rho"]) / float(row["theta"]), float(row["rho_per_theta"])))
            alone = self.contig(sample, "contig6")
            self.assertEqual(["NA", "ok"], [alone["genome"], alone["status"]])
            self.assertLess(float(alone["theta_low"]), float(alone["theta"]))
            self.assertLess(float(alone["theta"]), float(alone["theta_high"]))
            self.assertLessEqual(float(alone["rpt_low"]), float(alone["rpt_high"]))

    def test_missing_contig_is_a_warning(self):
        warnings = read_tsv(os.path.join(self.out, "warnings.tsv"))
        for sample in ("s1", "s2"):
            self.assertIn([sample, "gA", "workflow: bins: 1 contig of genome gA not among the "
                                         "sample's contigs: contig9"], warnings)

    def test_compare_flags_the_tenfold_difference_only(self):
        rows = read_tsv(os.path.join(self.out, "compare.tsv"))
        self.assertEqual(COMPARE_HEADER, rows[0])
        by_name = {r[0]: dict(zip(COMPARE_HEADER, r)) for r in rows[1:]}
        self.assertEqual(["gA", "gB", "contig6"], sorted(by_name, key=["gA", "gB", "contig6"].index))
        self.assertEqual("yes", by_name["gB"]["differs"])
        self.assertLess(float(by_name["gB"]["ratio_high"]), 1)
        self.assertEqual("no", by_name["gA"]["differs"])
        self.assertEqual(["s1", "s2"], [by_name["gA"]["sample_a"], by_name["gA"]["sample_b"]])

    def test_plot_files(self):
        for name, magic in (("genomes.png", b"\x89PNG"), ("genomes.pdf", b"%PDF")):
            with open(os.path.join(self.out, name), "rb") as f:
                self.assertEqual(magic, f.read(4))

    def test_fasta_folder_gives_the_same_table(self):
        folder = os.path.join(self.tmp, "bins")
        os.makedirs(folder, exist_ok=True)
        for name, contigs in (("gA.fa", ("contig1 first contig", "contig2", "contig9")),
                              ("gB.fasta", ("contig3\tlen=5000", "contig4")), ("gC.fna", ("contig5",))):
            with open(os.path.join(folder, name), "w") as f:
                f.writelines(f">{c}\nACGT\n" for c in contigs)
        with open(os.path.join(self.out, "genomes.tsv")) as f:
            before = f.read()
        os.remove(os.path.join(self.out, "genomes.tsv"))
        log = snakemake(["--cores", "2", "--config"] + self.config + ["bins=bins"], self.tmp)
        # Only the tables and plots are made again: the bins are the same.
        self.assertNotIn("rule estimate:", log)
        self.assertNotIn("rule theta:", log)
        with open(os.path.join(self.out, "genomes.tsv")) as f:
            self.assertEqual(before, f.read())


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
                 "-max-depth", "8", "-format", "sam", "-seed", "11", "-o", "sim"], tmp)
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


class ModelIntervalTest(unittest.TestCase):
    """ci_method=model: a contig in one region gets the model-based interval
    of nuvex -ci-method model, the same as a direct run's; a contig cut into
    regions keeps the block bootstrap, with a warning. So do the genomes: one
    of the contig in one region gets the interval of its sample curves at the
    genome's estimate (the same as nuvex -sample-curves and nuvex-genome
    -sample-curves run by hand), one of the cut contig the bootstrap's."""

    def test_model_interval(self):
        tmp = tempfile.mkdtemp(prefix="nuvex_model_ci_")
        try:
            run([os.path.join(BIN_DIR, "nuvex-sim"), "-contigs", "2", "-L", "1500,3000", "-n", "30,60",
                 "-theta", "0.01", "-max-depth", "8", "-format", "sam", "-seed", "7", "-o", "sim"], tmp)
            with open(os.path.join(tmp, "bins.tsv"), "w") as f:
                f.write("contig1\tgA\ncontig2\tgB\n")
            snakemake(["--cores", "2", "--config", "bams=sim/sample1.sam", f"table={TABLE}", "outdir=out",
                       f"bindir={BIN_DIR}", "min_depth=1", "theta=table", "region_length=2000",
                       "ci_block=500", "ci=20", "ci_method=model", "model_samples=5",
                       "bins=bins.tsv"], tmp)
            rows = {r[1]: dict(zip(HEADER, r)) for r in read_tsv(os.path.join(tmp, "out", "rho.tsv"))[1:]}
            one, cut = rows["contig1"], rows["contig2"]
            xml = run([os.path.join(BIN_DIR, "nuvex-bam2xml"), "sim/sample1.sam", "-c", "contig1"], tmp)
            direct = run([os.path.join(BIN_DIR, "nuvex"), "-i", "-", "-lk", TABLE, "-surface",
                          "-model", "gc", "-ci-block", "500", "-max-depth-ratio", "3", "-ci", "5",
                          "-ci-method", "model", "-seed", "1"], os.path.join(tmp, "sim"), input=xml)
            interval = next(l for l in direct.splitlines() if l.startswith("ci95:")).split("\t")
            self.assertEqual(interval[1:], [one["ci_low"], one["ci_high"], one["ci_method"]])
            self.assertTrue(one["ci_method"].startswith("model"), one)
            self.assertEqual("block", cut["ci_method"])
            with open(os.path.join(tmp, "out", "warnings.tsv")) as f:
                warnings = f.read()
            self.assertIn("sample1\tcontig2\tworkflow: no model-based interval: it needs the contig "
                          "in one region (it is longer than region_length or its pairs exceed "
                          "max_job_mem_mb); the interval is the block bootstrap's\n", warnings)
            # The bootstrap's own warning stays with the contig whose interval it made.
            self.assertIn("sample1\tcontig2\tnuvex-combine: Warning: only", warnings)
            self.assertNotIn("sample1\tcontig1\tnuvex-combine: Warning: only", warnings)

            genome_rows = {r[1]: dict(zip(GENOME_HEADER, r))
                           for r in read_tsv(os.path.join(tmp, "out", "genomes.tsv"))[1:]}
            ga, gb = genome_rows["gA"], genome_rows["gB"]
            self.assertEqual("model", ga["ci_method"], ga)
            self.assertEqual("block", gb["ci_method"], gb)
            self.assertIn("sample1\tgB\tworkflow: no model-based interval for genome gB: it needs "
                          "every contig in one region (a contig is longer than region_length or "
                          "its pairs exceed max_job_mem_mb); the interval is the block "
                          "bootstrap's\n", warnings)
            # By hand: contig1's samples at gA's rho, seeded by seed, sample and contig.
            seed = zlib.crc32(b"1\t0\tcontig1") & 0x7FFFFFFF
            samples = run([os.path.join(BIN_DIR, "nuvex"), "-i", "-", "-lk", TABLE, "-start", "1",
                           "-stop", "1500", "-first-stop", "1500", "-model", "gc", "-ci-block",
                           "500", "-max-depth-ratio", "3", "-sample-curves", ga["rho"], "-ci", "5",
                           "-seed", str(seed)], os.path.join(tmp, "sim"), input=xml)
            with open(os.path.join(tmp, "gA.samples"), "w") as f:
                f.write(samples)
            by_hand = run([os.path.join(BIN_DIR, "nuvex-genome"), "-sample-curves", "-"], tmp,
                          input="contig1\tgA.samples\n").splitlines()[1].split("\t")
            self.assertEqual(by_hand[:3], [ga["ci_low"], ga["ci_high"], "model"])
            self.assertNotIn("sample1\tgA\tnuvex-genome: Warning: only", warnings)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


    def test_genome_model_interval_in_two_samples(self):
        # The genome step's results of one sample must not be taken for
        # another sample's combine results.
        tmp = tempfile.mkdtemp(prefix="nuvex_model_ci_")
        try:
            run([os.path.join(BIN_DIR, "nuvex-sim"), "-genomes", "1", "-contigs", "2", "-L", "1500",
                 "-n", "30", "-samples", "2", "-theta", "0.01", "-max-depth", "8", "-format", "sam",
                 "-seed", "5", "-o", "sim"], tmp)
            snakemake(["--cores", "2", "--config", "bams=sim/sample1.sam,sim/sample2.sam",
                       f"table={TABLE}", "outdir=out", f"bindir={BIN_DIR}", "min_depth=1",
                       "theta=table", "ci_block=500", "ci=20", "ci_method=model",
                       "model_samples=3", "bins=sim/bins.tsv"], tmp)
            rows = read_tsv(os.path.join(tmp, "out", "genomes.tsv"))[1:]
            self.assertEqual(["sample1", "sample2"], [r[0] for r in rows])
            for r in rows:
                row = dict(zip(GENOME_HEADER, r))
                self.assertEqual("model", row["ci_method"], row)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_genome_at_the_lowest_rho(self):
        # A genome without recombination peaks at the grid's lowest rho: its
        # interval runs from 0 to a bound found by test inversion over the
        # grid, each probe summing its contigs' samples at a grid rho.
        tmp = tempfile.mkdtemp(prefix="nuvex_model_ci_")
        try:
            run([os.path.join(BIN_DIR, "nuvex-sim"), "-n", "60", "-L", "1500", "-rho", "0",
                 "-theta", "0.01", "-max-depth", "10", "-format", "sam", "-seed", "1", "-o", "sim"],
                tmp)
            with open(os.path.join(tmp, "bins.tsv"), "w") as f:
                f.write("contig1\tgA\n")
            snakemake(["--cores", "2", "--config", "bams=sim/sample1.sam", f"table={TABLE}",
                       "outdir=out", f"bindir={BIN_DIR}", "min_depth=1", "theta=table",
                       "model=crossover", "ci_block=500", "ci=20", "ci_method=model",
                       "model_samples=4", "bins=bins.tsv"], tmp)
            rows = read_tsv(os.path.join(tmp, "out", "genomes.tsv"))
            self.assertEqual(2, len(rows), rows)
            row = dict(zip(GENOME_HEADER, rows[1]))
            self.assertTrue(row["status"].startswith("upper bound"), row)
            self.assertEqual(("0", "model-inversion"), (row["ci_low"], row["ci_method"]), row)
            bound = float(row["ci_high"])
            self.assertGreaterEqual(bound, float(row["rho"]), row)
            self.assertIn(float(f"{bound:.6g}"), [float(f"{g:.6g}") for g in GRID_RHOS] +
                          [float("inf")])
            with open(os.path.join(tmp, "out", "logs", "sample1", "genomes", "gA.model.log")) as f:
                log = f.read()
            probes = re.findall(r"genome gA, probe at (\S+):", log)
            self.assertEqual(repr(GRID_RHOS[0]), probes[0])
            self.assertTrue(1 <= len(probes) <= 7, probes)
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
