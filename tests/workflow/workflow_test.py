"""End-to-end test of the whole-metagenome workflow (workflow/Snakefile).

Simulates 2 samples x 3 contigs with nuvex-sim: sample1 as an indexed BAM,
sample2 as SAM with contig2's reads removed and one contig3 record stripped
of its q-scores. contig1 is split into two regions, contig2 is too short,
contig3 is one region. Runs the workflow on 2 cores and checks the table's
shape and statuses, that every estimate equals a direct nuvex -surface run on
the unsplit contig, the window table, the plot files, the kept logs, and that
a second run finds nothing to do.

Usage: workflow_test.py SOURCE_DIR BIN_DIR. Exit status 77 (a skip for
ctest) when snakemake is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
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
                      "ci_block=500", "windows=1000", "ci=20", "min_length=1000", "min_depth=1"]
        with open(os.path.join(cls.tmp, "samples.tsv"), "w") as f:
            f.write(f"sample\tbam\nsample1\t{cls.bam}\nsample2\t{cls.sam}\n")
        cls.run_log = run([SNAKEMAKE, "-s", os.path.join(SOURCE_DIR, "workflow", "Snakefile"),
                           "--cores", "2", "--config"] + cls.config, cls.tmp)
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


if __name__ == "__main__":
    if SNAKEMAKE is None:
        print("snakemake is not installed: workflow test skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
