"""The installed tool: `cmake --install` of the build into a temporary prefix
installs every program, the DTD, the manual page, the starter tables and the
workflow with its command nuvex-workflow; the installed workflow then runs from
a folder outside the source tree, with the installed programs and an installed
table, and its SLURM profile is reachable as `--profile slurm`.

Usage: install_test.py SOURCE_DIR BUILD_DIR. Exit status 77 (a skip for
ctest) when snakemake is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, BUILD_DIR = sys.argv[1], sys.argv[2]
SNAKEMAKE = shutil.which("snakemake")

INSTALLED = [
    "bin/nuvex", "bin/nuvex-sim", "bin/nuvex-lktable", "bin/nuvex-bam2xml", "bin/nuvex-combine",
    "bin/nuvex-spectrum", "bin/nuvex-genome", "bin/nuvex-workflow", "share/nuvex/nuvex_r.dtd", "share/man/man1/nuvex.1",
    "share/nuvex/tables/lk_n20_t0.01.txt.gz", "share/nuvex/tables/lk_n50_t0.01.txt.gz",
    "share/nuvex/workflow/Snakefile", "share/nuvex/workflow/config.yaml",
    "share/nuvex/workflow/scripts/nuvex_plan.py", "share/nuvex/workflow/scripts/nuvex_jobs.py",
    "share/nuvex/workflow/scripts/plot_rho.py", "share/nuvex/workflow/scripts/nuvex_genomes.py",
    "share/nuvex/workflow/scripts/plot_genomes.py", "share/nuvex/workflow/profiles/slurm/config.yaml",
]


def run(cmd, cwd, env=None, expect=0):
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if r.returncode != expect:
        raise AssertionError(f"{cmd} ended with {r.returncode}, not {expect}:\n{r.stdout}\n{r.stderr}")
    return r.stdout + r.stderr


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nuvex_install_")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], cls.tmp)
        # A PATH without the build or source folders: the programs come from the prefix.
        path = [p for p in os.environ.get("PATH", "").split(os.pathsep)
                if p and not os.path.abspath(p).startswith((os.path.abspath(BUILD_DIR),
                                                             os.path.abspath(SOURCE_DIR)))]
        cls.env = dict(os.environ, PATH=os.pathsep.join(path))
        cls.work = os.path.join(cls.tmp, "study")
        os.makedirs(cls.work)
        bin_dir = os.path.join(cls.prefix, "bin")
        run([os.path.join(bin_dir, "nuvex-sim"), "-contigs", "2", "-L", "2000,1500", "-n", "30",
             "-theta", "0.01", "-max-depth", "8", "-format", "bam", "-seed", "6", "-o", "set"],
            cls.work, cls.env)
        cls.config = ["--config", "bams=set/sample1.bam",
                      f"table={cls.prefix}/share/nuvex/tables/lk_n20_t0.01.txt.gz", "outdir=out",
                      "ci=10", "min_depth=1"]
        cls.log = run([os.path.join(bin_dir, "nuvex-workflow"), "--cores", "2"] + cls.config,
                      cls.work, cls.env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_file_installed(self):
        missing = [f for f in INSTALLED if not os.path.isfile(os.path.join(self.prefix, f))]
        self.assertEqual([], missing)
        for program in (f for f in INSTALLED if f.startswith("bin/")):
            self.assertTrue(os.access(os.path.join(self.prefix, program), os.X_OK), program)

    def test_installed_workflow_runs_outside_the_source_tree(self):
        self.assertIn("nuvex workflow: 2 contigs in 1 sample: 2 ok, 0 skipped, 0 failed", self.log)
        with open(os.path.join(self.work, "out", "rho.tsv")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        self.assertEqual([["sample1", "contig1", "ok"], ["sample1", "contig2", "ok"]],
                         [[r[0], r[1], r[-1]] for r in rows])
        # The jobs ran the installed programs.
        with open(os.path.join(self.work, "out", "logs", "sample1", "contig1", "1-2000.log")) as f:
            self.assertIn(f"== {self.prefix}/bin/nuvex-bam2xml ", f.read())

    def test_installed_slurm_profile(self):
        # Its placeholders stop the run before anything is submitted.
        log = run([os.path.join(self.prefix, "bin", "nuvex-workflow"), "--profile", "slurm",
                   "--dry-run"] + self.config, self.work, self.env, expect=1)
        self.assertIn("default resource slurm_account is still the placeholder YOUR_ACCOUNT", log)


if __name__ == "__main__":
    if SNAKEMAKE is None:
        print("snakemake is not installed: install test skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
