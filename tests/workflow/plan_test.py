"""Tests of the workflow's planning side (workflow/scripts/nuvex_plan.py) and
its plot (plot_rho.py), without snakemake: configuration keys, how contigs
are cut into pieces and grouped into jobs, the plan file, the summary printed
at the end of a run, and a plot of 10,000 contigs.

Usage: plan_test.py SOURCE_DIR. The plot cases are skipped where no Python
with matplotlib is found.
"""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = sys.argv[1]
SCRIPTS = os.path.join(SOURCE_DIR, "workflow", "scripts")
sys.path.insert(0, SCRIPTS)
import nuvex_genomes as genomes  # noqa: E402
import nuvex_plan as plan  # noqa: E402

TABLE = os.path.join(SOURCE_DIR, "example", "lk_n20_t0.01.txt")


def _plot_python():
    """A Python with matplotlib: this one, or the one snakemake runs on (whose
    interpreter runs the plot in the workflow)."""
    candidates = [sys.executable]
    snakemake = shutil.which("snakemake")
    if snakemake:
        with open(snakemake, "rb") as f:
            first = f.readline().decode(errors="replace")
        if first.startswith("#!"):
            candidates.append(first[2:].split()[0])
    for python in candidates:
        if subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode == 0:
            return python
    return None


PLOT_PYTHON = _plot_python()


def settings(**over):
    config = {"table": TABLE, "min_length": 1000, "min_depth": 2, "region_length": 1000000,
              "overlap": 40000, "job_bases": 20000000, "max_job_mem_mb": 8000,
              "pair_kb_per_base": 3, "ci_block": 5000, "ci": 200, "seed": 1, "windows": 0,
              "window_step": 0, "threads": 1, "model": "gc", "plot_contigs": 40,
              "plot_window_contigs": 4, "max_depth_ratio": 3}
    config.update(over)
    return plan.Settings.from_config(config)


def contigs(rows):
    """Listed contigs from (name, length, depth) rows, with their status."""
    out = []
    for name, length, depth in rows:
        c = plan.Contig(name, name, length, 100, f"{depth:.3f}", "ok")
        out.append(c)
    return out


def jobs_of(planned):
    return {p.job for c in planned for p in c.pieces}


class ConfigKeyTest(unittest.TestCase):
    def test_unknown_key_names_the_nearest(self):
        cases = [
            ("ci_blok", "unknown config key ci_blok (did you mean ci_block?); "
                        "the keys are listed in workflow/config.yaml"),
            ("threds", "unknown config key threds (did you mean threads?); "
                       "the keys are listed in workflow/config.yaml"),
            ("max_mem", "unknown config key max_mem (did you mean max_job_mem_mb?); "
                        "the keys are listed in workflow/config.yaml"),
            ("colour", "unknown config key colour; the keys are listed in workflow/config.yaml"),
        ]
        for key, message in cases:
            with self.subTest(key=key):
                with self.assertRaises(plan.ConfigError) as e:
                    plan.check_keys({"table": TABLE, key: 1})
                self.assertEqual(message, str(e.exception))

    def test_keys_are_those_of_the_shipped_config(self):
        with open(os.path.join(SOURCE_DIR, "workflow", "config.yaml")) as f:
            shipped = re.findall(r"^([a-z0-9_]+):", f.read(), re.M)
        self.assertEqual(sorted(plan.KEYS), sorted(shipped))

    def test_bad_values(self):
        cases = [
            ({"failures_ok": "maybe"}, "config key failures_ok: 'maybe' is neither true nor false"),
            ({"max_depth_ratio": 0.5}, "config key max_depth_ratio: 0.5 is neither 0 (off) nor at least 1"),
            ({"nuvex_args": "-threads 4"}, "config key nuvex_args: leave out -threads; the workflow "
                                           "sets it per job (config key threads, and the job's memory)"),
            ({"job_bases": 0}, "config key job_bases: 0 is below 1"),
            ({"ci_method": "bootstrap"}, "config key ci_method: 'bootstrap' is neither block nor model"),
            ({"nuvex_args": "-ci-method model"}, "config key nuvex_args: leave out -ci-method; the "
                                                 "workflow sets the interval (config keys ci, ci_method, "
                                                 "model_samples and seed)"),
            ({"ci_method": "model", "nuvex_args": "-seed 3"},
             "config key nuvex_args: leave out -seed; the workflow sets the interval (config keys ci, "
             "ci_method, model_samples and seed)"),
            ({"model_samples": 0}, "config key model_samples: 0 is below 1"),
        ]
        for over, message in cases:
            with self.subTest(over=over):
                with self.assertRaises(plan.ConfigError) as e:
                    settings(**over)
                self.assertEqual(message, str(e.exception))

    def test_flags(self):
        for value, expected in ((True, True), ("true", True), ("no", False), (False, False)):
            self.assertEqual(expected, settings(failures_ok=value).failures_ok, value)


class PlanTest(unittest.TestCase):
    def test_short_contigs_share_jobs(self):
        # 1000 contigs of 3 kb at depth 5: 35,000 bases of work each.
        s = settings(job_bases=1000000)
        planned = plan.make_plan(contigs([(f"c{i}", 3000, 5.0) for i in range(1000)]), s)
        self.assertEqual(35, len(jobs_of(planned)))  # 35 million bases in jobs of 1 million
        for c in planned:
            self.assertEqual([(1, 3000, 3000)], [(p.first, p.last, p.stop) for p in c.pieces])
        # Jobs of the same work, in listing order.
        sizes = [sum(1 for c in planned if c.pieces[0].job == f"j{n}") for n in range(1, 36)]
        self.assertEqual([28, 29], sorted(set(sizes)))
        self.assertEqual(sorted(planned, key=lambda c: int(c.pieces[0].job[1:])), planned)

    def test_study_makes_few_jobs(self):
        # 20 genomes of 50 contigs (5 to 120 kb) at depth 4 to 12, in 3
        # samples: the pieces of a sample go into jobs of job_bases each.
        total = 0
        for sample in range(3):
            rows = [(f"g{g}_c{k}", 5000 + 2300 * k, 4.0 + (g + sample) % 9)
                    for g in range(20) for k in range(50)]
            jobs = len(jobs_of(plan.make_plan(contigs(rows), settings())))
            total += jobs + 3  # list, plan and combine of the sample
        total += 4  # dtd, gather, plot, all
        self.assertLessEqual(total, 100)

    def test_model_interval_work(self):
        # A contig in one region does its samples there: 1 + 0.85 x 10 runs of
        # work; a contig cut into regions has none, and ci 0 asks for none.
        cases = [({}, "", 220000),
                 ({"ci_method": "model", "model_samples": 10}, "-ci 10 -ci-method model -seed 1", 2090000),
                 ({"ci_method": "model", "ci": 0}, "", 220000)]
        for over, args, work in cases:
            with self.subTest(over=over):
                s = settings(region_length=20000, ci_block=1000, **over)
                self.assertEqual(args, s.model_ci_args())
                one, cut = plan.make_plan(contigs([("one", 20000, 10.0), ("cut", 30000, 10.0)]), s)
                self.assertEqual([work], [p.work for p in one.pieces])
                self.assertEqual([220000, 120000], [p.work for p in cut.pieces])

    def test_large_pieces_keep_their_jobs(self):
        # Pieces larger than a job's share: one job each, numbered without gaps.
        s = settings(job_bases=1000000, region_length=100000)
        planned = plan.make_plan(contigs([("a", 500000, 10.0), ("b", 2000, 2.0)]), s)
        self.assertEqual([f"j{n}" for n in range(1, 6)], [p.job for p in planned[0].pieces])
        self.assertEqual(["j5"], [p.job for p in planned[1].pieces])

    def test_fragmented_genome_makes_a_handful_of_jobs(self):
        rows = [(f"c{i}", 20000, 10.0) for i in range(150)]  # 3 Mb in 150 contigs
        self.assertEqual(2, len(jobs_of(plan.make_plan(contigs(rows), settings()))))

    def test_long_contig_is_cut_by_memory_and_length(self):
        cases = [
            # (length, depth, region_length, max_job_mem_mb) -> first sites per region
            ((3000000, 10.0, 1000000, 8000), 255000),   # (8000 - 416) MB / (3 KB x 10)
            ((3000000, 1.0, 1000000, 8000), 1000000),   # pairs fit: cut by length
            ((3000000, 10.0, 1000000, 500), 5000),      # nothing fits: one block
            ((120000, 4.0, 50000, 8000), 50000),
        ]
        for (length, depth, region, mem), step in cases:
            with self.subTest(length=length, depth=depth, region=region, mem=mem):
                s = settings(region_length=region, max_job_mem_mb=mem)
                c = plan.make_plan(contigs([("long", length, depth)]), s)[0]
                self.assertEqual(step, c.pieces[0].last - c.pieces[0].first + 1)
                self.assertEqual(1, c.pieces[0].first)
                self.assertEqual(length, c.pieces[-1].last)
                for a, b in zip(c.pieces, c.pieces[1:]):
                    self.assertEqual(a.last + 1, b.first)
                    self.assertEqual(0, (b.first - 1) % s.ci_block)
                for p in c.pieces:
                    self.assertEqual(min(p.last + s.overlap, length), p.stop)
                    self.assertLessEqual(p.mem_mb, max(mem, plan.fixed_mb(depth) + 100))

    def test_job_memory_and_runtime(self):
        s = settings()
        c = plan.make_plan(contigs([("a", 100000, 10.0), ("b", 5000, 2.0)]), s)
        pieces = [p for x in c for p in x.pieces]
        # 300 + 10^2 MB fixed, 100000 x 10 x 3 KB of pairs = 2930 MB: 3330, rounded up.
        self.assertEqual(3400, plan.job_mem_mb(pieces))
        self.assertEqual(int(10 + -(-3 * (1000000 + 10000 + 40000) * plan.SECONDS_PER_BASE // 60)),
                         plan.job_runtime_min(pieces, 1))
        self.assertEqual(12, plan.combine_runtime_min(1000))  # 10 + 1000 x 13 ms x 6, in minutes

    def test_listing_with_kept_depth(self):
        # nuvex-bam2xml -l -r: the filters and sizes go by the depth nuvex keeps.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "listing.tsv")
            with open(path, "w") as f:
                f.write("#contig\tlength\treads\tmean_depth\tmedian_depth\tleft_out\tkept_mean_depth\n"
                        "a\t5000\t300\t10.100\t3\t1072\t1.090\n"
                        "b\t5000\t300\t4.000\t4\t0\t4.000\n")
            listed = plan.read_listing(path, settings())
        self.assertEqual([("a", "low depth", 1.09), ("b", "ok", 4.0)],
                         [(c.name, c.status, c.depth) for c in listed])
        self.assertEqual("10.100", listed[0].depth_text)

    def test_plan_file_round_trip(self):
        s = settings(min_length=2000)
        listed = contigs([("a", 3000000, 10.0), ("b b", 5000, 2.0)])
        listed.append(plan.Contig("short", "short", 500, 3, "4.000", "too short"))
        planned = plan.make_plan(listed, s)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "plan.tsv")
            plan.write_plan(path, planned, s)
            back = plan.read_plan(path)
        self.assertEqual([(c.name, c.status, len(c.pieces)) for c in planned],
                         [(c.name, c.status, len(c.pieces)) for c in back])
        for a, b in zip(planned, back):
            self.assertEqual([(p.job, p.first, p.last, p.stop, p.work, p.mem_mb) for p in a.pieces],
                             [(p.job, p.first, p.last, p.stop, p.work, p.mem_mb) for p in b.pieces])


class SummaryTest(unittest.TestCase):
    def row(self, sample, contig, status):
        return [sample, contig, "1000", "5.0", "NA", "NA", "NA", "NA", "NA", status]

    def test_summary_lines(self):
        rows = [self.row("s1", f"c{i}", "ok") for i in range(3)]
        rows += [self.row("s1", "short", "too short"), self.row("s2", "empty", "no reads")]
        rows += [self.row("s2", f"bad{i}", f"failed: reason {i}") for i in range(7)]
        warnings = [["s1", "c0", "Warning: one"], ["s1", "c0", "Warning: only 2 blocks of 500"],
                    ["s2", "bad1", "Warning: only 3 blocks of 500"], ["s1", "c0", "Warning: two"]]
        text = plan.summary(rows, warnings, "out")
        self.assertEqual([
            "nuvex workflow: 12 contigs in 2 samples: 3 ok, 2 skipped, 7 failed",
            "  skipped: 1 no reads, 1 too short",
            "  s2 bad0: failed: reason 0",
            "  s2 bad1: failed: reason 1",
            "  s2 bad2: failed: reason 2",
            "  s2 bad3: failed: reason 3",
            "  s2 bad4: failed: reason 4",
            "  ... and 2 more failed (rho.tsv)",
            "4 warnings from 2 contigs (warnings.tsv), 3 kinds:",
            "  1 x s1 c0: Warning: one",
            "  2 x s1 c0: Warning: only 2 blocks of 500",
            "  1 x s1 c0: Warning: two",
            "results: out/rho.tsv; logs: out/logs",
        ], text.splitlines())
        self.assertEqual(7, plan.failed_count(text))

    def test_lost_pairs_keep_the_estimate(self):
        rows = [self.row("s1", "c1", "ok"),
                self.row("s1", "c2", "most pairs lost: 41% of covered positions left out")]
        self.assertEqual([
            "nuvex workflow: 2 contigs in 1 sample: 1 ok, 1 most pairs lost, 0 skipped, 0 failed",
            "  s1 c2: most pairs lost: 41% of covered positions left out",
            "results: out/rho.tsv; logs: out/logs",
        ], plan.summary(rows, [], "out").splitlines())

    def test_bounds_keep_the_estimate(self):
        status = "upper bound: the likelihood is highest at the grid's lowest rho"
        rows = [self.row("s1", "c1", status), self.row("s1", "c2", "ok")]
        self.assertEqual([
            "nuvex workflow: 2 contigs in 1 sample: 1 ok, 1 upper bound, 0 skipped, 0 failed",
            "  s1 c1: " + status,
            "results: out/rho.tsv; logs: out/logs",
        ], plan.summary(rows, [], "out").splitlines())

    def test_clean_run(self):
        text = plan.summary([self.row("s1", "c1", "ok")], [], "out")
        self.assertEqual(["nuvex workflow: 1 contig in 1 sample: 1 ok, 0 skipped, 0 failed",
                          "results: out/rho.tsv; logs: out/logs"], text.splitlines())
        self.assertEqual(0, plan.failed_count(text))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


@unittest.skipIf(PLOT_PYTHON is None, "matplotlib is not installed")
class PlotTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nuvex_plot_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def plot(self, table_text, windows_text=""):
        table = os.path.join(self.tmp, "rho.tsv")
        with open(table, "w") as f:
            f.write(table_text)
        args = [PLOT_PYTHON, os.path.join(SCRIPTS, "plot_rho.py"), f"--table={table}",
                f"--png={self.tmp}/rho.png", f"--pdf={self.tmp}/rho.pdf", f"--log={self.tmp}/plot.log"]
        if windows_text:
            with open(os.path.join(self.tmp, "w.tsv"), "w") as f:
                f.write(windows_text)
            args.append(f"--windows={self.tmp}/w.tsv")
        r = subprocess.run(args, capture_output=True, text=True)
        self.assertEqual(0, r.returncode, r.stderr)
        with open(os.path.join(self.tmp, "rho.pdf"), "rb") as f:
            self.assertEqual(b"%PDF", f.read(4))
        with open(os.path.join(self.tmp, "plot.log")) as f:
            return png_size(os.path.join(self.tmp, "rho.png")), f.read()

    def test_ten_thousand_contigs(self):
        lines = ["\t".join(plan.TABLE_HEADER)]
        for sample in ("s1", "s2"):
            for i in range(5000):
                rho = 0.001 * (1 + i % 50)
                lines.append(f"{sample}\tcontig{i}\tNA\t{1000 + i}\t5.0\t100\t0.01\tNA\tNA\t{rho}\t"
                             f"{rho / 2}\t{'inf' if i % 7 == 0 else rho * 2}\tblock\tNA\tNA\tNA\tok")
        (width, height), log = self.plot("\n".join(lines) + "\n")
        self.assertEqual("", log)
        self.assertLessEqual(width, 2400)
        self.assertLessEqual(height, 1000)

    def test_bad_table_never_fails(self):
        header = "\t".join(plan.TABLE_HEADER)
        (width, height), log = self.plot(
            f"{header}\ns1\tc1\tNA\tlong\t5\t1\t0.01\tNA\tNA\t0.01\t0\t1\tblock\tNA\tNA\tNA\tok\n")
        self.assertIn("ValueError", log)
        self.assertGreater(width, 0)


class BinsTest(unittest.TestCase):
    """The bins as a table or a folder of FASTA files, and their errors."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nuvex_bins_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_table_and_folder_give_the_same_bins(self):
        table = self.write("bins.tsv", "# contig\tgenome\nc1\tgA\nc2\tgA\n\nc3\tgB\n")
        self.write("folder/gA.fa", ">c1 first contig\nACGT\n>c2\tlength=4\nACGT\n")
        self.write("folder/gB.fna", ">c3\nAC\nGT\n")
        self.write("folder/notes.txt", ">c9\n")
        want = {"c1": "gA", "c2": "gA", "c3": "gB"}
        self.assertEqual(want, genomes.read_bins(table))
        self.assertEqual(want, genomes.read_bins(os.path.join(self.tmp, "folder")))
        self.assertEqual(genomes.bins_text(genomes.read_bins(table)), "c1\tgA\nc2\tgA\nc3\tgB\n")
        self.assertEqual({}, genomes.read_bins(""))

    def test_bad_bins_are_refused(self):
        bad = self.write("bad.tsv", "c1\tgA\nc2 gA\n")
        two = self.write("two.tsv", "c1\tgA\nc1\tgB\n")
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        self.write("noheader/gA.fa", "ACGT\n")
        self.write("blank/gA.fa", ">\nACGT\n")
        self.write("none.tsv", "# nothing\n")
        cases = [
            (bad, f"bins: {bad}:2: expected contig<TAB>genome, found 'c2 gA'"),
            (two, f"bins: contig c1 is in two genomes, gA ({two}:1) and gB ({two}:2)"),
            (empty, f"bins: the folder '{empty}' holds no FASTA files (.fa, .fasta, .fna, .fa.gz, "
                    f".fasta.gz, .fna.gz)"),
            (os.path.join(self.tmp, "noheader"),
             f"bins: '{self.tmp}/noheader/gA.fa' names no contig (no '>' header)"),
            (os.path.join(self.tmp, "blank"), f"bins: {self.tmp}/blank/gA.fa:1: a '>' header without "
                                              f"a contig name"),
            (os.path.join(self.tmp, "none.tsv"), f"bins: '{self.tmp}/none.tsv' names no contig"),
        ]
        for spec, message in cases:
            with self.subTest(spec=spec):
                with self.assertRaises(genomes.BinsError) as e:
                    genomes.read_bins(spec)
                self.assertEqual(message, str(e.exception))
        # Through the settings: a config error before anything runs.
        with self.assertRaises(plan.ConfigError) as e:
            settings(bins=bad)
        self.assertEqual(f"config key bins: {bad}:2: expected contig<TAB>genome, found 'c2 gA'",
                         str(e.exception))
        with self.assertRaises(plan.ConfigError) as e:
            settings(bins=os.path.join(self.tmp, "missing"))
        self.assertEqual(f"config key bins: no file or folder '{self.tmp}/missing'", str(e.exception))

    def test_theta_settings(self):
        cases = [("estimate", True, ""), ("table", False, ""), ("0.005", False, "0.005")]
        for value, estimates, fixed in cases:
            with self.subTest(theta=value):
                s = settings(theta=value)
                self.assertEqual((estimates, fixed), (s.estimates_theta(), s.fixed_theta()))
                self.assertEqual(bool(fixed), "-theta 0.005" in s.nuvex_args())
        for value in ("1.5", "lots", "0"):
            with self.subTest(theta=value):
                with self.assertRaises(plan.ConfigError) as e:
                    settings(theta=value)
                self.assertEqual(f"config key theta: '{value}' is neither estimate, table nor a number "
                                 f"between 0 and 1", str(e.exception))
        with self.assertRaises(plan.ConfigError) as e:
            settings(nuvex_args="-theta 0.01")
        self.assertEqual("config key nuvex_args: leave out -theta; the workflow sets theta (config key "
                         "theta: estimate, table or a number)", str(e.exception))
        self.assertIn("-theta 0.01", settings(theta="table", nuvex_args="-theta 0.01").nuvex_args())
        # The theta pass takes the call filter the rho jobs use.
        self.assertEqual("-ci-block 5000 -max-depth-ratio 3 -bad-q 25 -maxbad 3",
                         settings(nuvex_args="-mindist 20 -bad-q 25 -maxbad 3").spectrum_args())


class CompareTest(unittest.TestCase):
    def test_rows(self):
        entities = {
            ("s1", "gA"): {"rho": 0.01, "replicates": [0.008, 0.01, 0.012] * 40},
            ("s2", "gA"): {"rho": 0.1, "replicates": [0.08, 0.1, 0.12] * 40},
            ("s3", "gA"): {"rho": 0.011, "replicates": [0.012, 0.008, 0.011] * 40},
            ("s1", "c7"): {"rho": 0.01, "replicates": []},
            ("s2", "c7"): {"rho": None, "replicates": None},
            ("s3", "c7"): {"rho": 0.02, "replicates": [0.0, 0.01, 0.03]},
            ("s1", "c8"): {"rho": 0.01, "replicates": [0.01]},
        }
        rows = genomes.compare_rows(entities, ["s1", "s2", "s3"])
        self.assertEqual([
            # Replicate r of one sample goes with replicate r of the other.
            ["gA", "s1", "s2", "0.01", "0.1", "0.1", "0.1", "0.1", "yes"],
            ["gA", "s1", "s3", "0.01", "0.011", "0.909091", "0.666667", "1.25", "no"],
            ["gA", "s2", "s3", "0.1", "0.011", "9.09091", "6.66667", "12.5", "yes"],
            ["c7", "s1", "s3", "0.01", "0.02", "0.5", "NA", "NA", "NA"],
        ], rows)
        self.assertEqual((None, None), genomes.percentiles([]))


class InversionTest(unittest.TestCase):
    """A genome's test inversion probes the grid by bisection, as nuvex does
    for a contig: the bound is the first rejected grid rho."""

    def test_bound(self):
        grid = genomes.GRID_RHOS
        self.assertEqual(50, len(grid))
        self.assertEqual(0.5, grid[-1])
        for name, last_accepted, bound in [("rejected at once", None, grid[0]),
                                           ("accepted up to 17", 17, grid[18]),
                                           ("accepted up to 0", 0, grid[1]),
                                           ("never rejected", 49, math.inf)]:
            probed = []

            def accepts(i):
                probed.append(i)
                return last_accepted is not None and i <= last_accepted

            self.assertEqual((0.0, bound), genomes.invert_over_grid(accepts), name)
            self.assertEqual(0, probed[0], name)
            self.assertLessEqual(len(probed), 7, name)
            self.assertEqual(len(probed), len(set(probed)), name)


@unittest.skipIf(PLOT_PYTHON is None, "matplotlib is not installed")
class GenomePlotTest(unittest.TestCase):
    def test_fifty_genomes_in_ten_samples(self):
        tmp = tempfile.mkdtemp(prefix="nuvex_gplot_")
        try:
            lines = ["\t".join(genomes.GENOME_HEADER)]
            for s in range(10):
                for g in range(50):
                    rho = 0.001 * (1 + g % 20) * (1 + s / 10)
                    lines.append(f"sample{s}\tgenome{g}\t10\t10\t500000\t8.0\t{1000 + g}\t0.01\t"
                                 f"0.009\t0.011\t{rho}\t{rho / 2}\t{rho * 2}\tblock\t{rho / 0.01}\t"
                                 f"{rho / 0.02}\t{rho / 0.005}\tok")
            lines.append("sample0\tgenomeX\t1\t0\t500\t2.0\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\t"
                         "no contig estimated")
            table = os.path.join(tmp, "genomes.tsv")
            with open(table, "w") as f:
                f.write("\n".join(lines) + "\n")
            r = subprocess.run([PLOT_PYTHON, os.path.join(SCRIPTS, "plot_genomes.py"), f"--table={table}",
                                f"--png={tmp}/g.png", f"--pdf={tmp}/g.pdf", f"--log={tmp}/plot.log"],
                               capture_output=True, text=True)
            self.assertEqual(0, r.returncode, r.stderr)
            with open(os.path.join(tmp, "plot.log")) as f:
                self.assertEqual("", f.read())
            width, height = png_size(os.path.join(tmp, "g.png"))
            # A quarter inch or more per genome row: 50 rows of 10 marks.
            self.assertGreaterEqual(height, 50 * 25)
            self.assertLessEqual(width, 2400)
            with open(os.path.join(tmp, "g.pdf"), "rb") as f:
                self.assertEqual(b"%PDF", f.read(4))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
