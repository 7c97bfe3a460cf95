"""Planning side of the whole-metagenome workflow, imported by the Snakefile and
the job script.

Reads the configuration and the sample list; turns a sample's contig listing
(nuvex-bam2xml -l) into a plan: every contig with its status, the estimated
contigs cut into pieces (regions of first sites, sized by length and by the
memory their site pairs take) and the pieces grouped into jobs of about the
same amount of work; gathers the per-contig results into rho.tsv,
rho_windows.tsv, warnings.tsv, genomes.tsv, compare.tsv and the run's
summary. Python standard library only.
"""

import csv
import difflib
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import tempfile

import nuvex_genomes as genomes

# Columns of rho.tsv, rho_windows.tsv and warnings.tsv.
TABLE_HEADER = ["sample", "contig", "genome", "length", "mean_depth", "pairs", "theta",
                "theta_low", "theta_high", "rho", "ci_low", "ci_high", "ci_method",
                "rho_per_theta", "rpt_low", "rpt_high", "status"]
# The columns of rho.tsv that a contig without an estimate has as NA.
ESTIMATE_COLUMNS = ["pairs", "theta", "theta_low", "theta_high", "rho", "ci_low", "ci_high",
                    "ci_method", "rho_per_theta", "rpt_low", "rpt_high"]
WINDOW_HEADER = ["sample", "contig", "start", "end", "pairs", "rho", "ci_low", "ci_high"]
WARNING_HEADER = ["sample", "contig", "warning"]

# Columns of a plan file (plan/SAMPLE.tsv): one row per piece of an estimated
# contig, one row per contig that is not estimated (job "-").
PLAN_HEADER = ["contig", "key", "length", "reads", "mean_depth", "kept_depth", "status", "job",
               "first", "last", "stop", "work", "mem_mb"]
PLAN_MARK = "#nuvex-plan\t1"

# First line of a listing or job file that holds no data, only why.
STATUS_MARK = "#workflow-status\t"

# Largest distance between the two sites of a pair in nuvex: an overlap of
# this many positions keeps every pair of a split contig.
MAX_PAIR_SPAN = 40000

# Status of a contig estimated as usual.
OK = "ok"
# Statuses of contigs that were not estimated by choice (filters, no data).
SKIPPED = ("no reads", "too short", "low depth")
# Start of the status of a contig estimated on a minority of its site pairs
# (the rest left out for depth); its estimate is kept.
LOST = "most pairs lost"
# Start of the status of a contig whose likelihood peaks at the grid's lowest
# rho: its estimate and interval are kept, read as upper bounds.
BOUND = "upper bound"
# Statuses whose estimate is kept and drawn (as starts of the status).
KEPT = (OK, LOST, BOUND)

# Job sizing. Measured with nuvex -surface -threads 1 on simulated contigs of
# 20-40 kb at depth 5-19 (read pairs of 2 x 100 on fragments of 400, tables of
# 20 and 50 chromosomes): the collected site pairs took 1.3-2.2 KB per aligned
# base (contig length x mean depth), real reads with longer fragments about
# 3.5 KB; with the compact pair store and q-scores that fall along the reads,
# 1.8 KB (2 x 100) and 2.4 KB (2 x 150) at depth 10; the rest (the table, its rows per configuration, the reads) grew
# with the square of the depth: 45-140 MB at depth 5-10, 335 MB at depth 19.
# CPU time was 0.07-0.14 ms per aligned base, plus 0.4-1.5 s per run for the
# table (20 to 50 chromosomes); at depth 15-25, where pairs of 30-50
# chromosomes stay whole, it rises to about 0.45 ms, and falls back to 0.1 ms
# at depth 100, where pairs are split. A job's runtime is planned at 0.3 ms.
FIXED_MB = 300            # reads, buffers and threads of one nuvex run
DEPTH_CAP = 50            # deeper pairs are split into groups of the table's depth
SECONDS_PER_BASE = 3e-4
PIECE_BASES = 20000       # start-up of one nuvex run, in aligned bases of work
# Work of one sample of a model-based interval, in runs of the contig: a sample
# needs no table to be read, but is simulated first (measured 0.85 on a 20 kb
# contig at depth 20).
MODEL_SAMPLE_RUNS = 0.85
MIN_BUDGET_MB = 64        # smallest -mem-budget given to nuvex

# Every configuration key, with the shipped config.yaml's default.
KEYS = ("bams", "samples", "table", "outdir", "bindir", "min_length", "min_depth",
        "bam2xml_args", "max_depth_ratio", "region_length", "overlap", "job_bases",
        "max_job_mem_mb", "pair_kb_per_base", "ci", "seed", "ci_block", "windows",
        "window_step", "threads", "model", "nuvex_args", "failures_ok", "plot_contigs",
        "plot_window_contigs", "theta", "bins", "plot_genomes", "ci_method", "model_samples")

# Values of the config key ci_method: the block bootstrap, or the model-based
# interval of nuvex -ci-method model.
CI_BLOCK = "block"
CI_MODEL = "model"

# Values of the config key theta besides a number.
THETA_ESTIMATE = "estimate"
THETA_TABLE = "table"


class ConfigError(Exception):
    """A configuration value the workflow cannot use."""


def check_keys(config):
    """Raises ConfigError for a key that is not a setting, naming the nearest one."""
    for key in config:
        if key in KEYS:
            continue
        near = difflib.get_close_matches(str(key), KEYS, n=1, cutoff=0.6)
        hint = f" (did you mean {near[0]}?)" if near else ""
        raise ConfigError(f"unknown config key {key}{hint}; the keys are listed in workflow/config.yaml")


def _number(config, key, low, kind):
    """Config value `key` as `kind` (int or float), at least `low`."""
    value = config.get(key)
    try:
        number = kind(str(value))
    except ValueError:
        what = "an integer" if kind is int else "a number"
        raise ConfigError(f"config key {key}: '{value}' is not {what}") from None
    if not number >= low:
        raise ConfigError(f"config key {key}: {number} is below {low}")
    return number


def _integer(config, key, low):
    return _number(config, key, low, int)


def _real(config, key, low):
    return _number(config, key, low, float)


def _text(config, key):
    value = config.get(key)
    return "" if value is None else str(value).strip()


def _flag(config, key):
    value = config.get(key)
    if isinstance(value, bool):
        return value
    text = _text(config, key).lower()
    if text in ("true", "yes", "1"):
        return True
    if text in ("false", "no", "0", ""):
        return False
    raise ConfigError(f"config key {key}: '{value}' is neither true nor false")


def fixed_mb(depth, threads=1):
    """Memory of a nuvex run besides its site pairs, in MB, at this mean depth."""
    d = min(max(depth, 1.0), DEPTH_CAP)
    return int(FIXED_MB + d * d + 16 * threads)


class Settings:
    """The validated configuration."""

    has_threads = False  # whether nuvex takes -threads (set by the Snakefile)
    has_depth_ratio = False  # whether nuvex takes -max-depth-ratio (set by the Snakefile)
    has_list_ratio = False  # whether nuvex-bam2xml -l takes -r (set by the Snakefile)

    @classmethod
    def from_config(cls, config):
        check_keys(config)
        s = cls()
        s.table = _text(config, "table")
        if not s.table:
            raise ConfigError("config key table: give the likelihood table (table=FILE)")
        if not os.path.isfile(s.table):
            raise ConfigError(f"config key table: no file '{s.table}'")
        s.table = os.path.abspath(s.table)
        s.outdir = _text(config, "outdir") or "nuvex_out"
        s.bindir = _text(config, "bindir")
        s.min_length = _integer(config, "min_length", 1)
        s.min_depth = _real(config, "min_depth", 0.0)
        s.bam2xml_args = _text(config, "bam2xml_args")
        s.max_depth_ratio = _real(config, "max_depth_ratio", 0.0)
        if 0 < s.max_depth_ratio < 1:
            raise ConfigError(f"config key max_depth_ratio: {s.max_depth_ratio} is neither 0 (off) nor at least 1")
        s.ci_block = _integer(config, "ci_block", 1)
        region = _integer(config, "region_length", 1)
        # Regions end on block boundaries, so that no block is cut in two.
        s.region_length = -(-region // s.ci_block) * s.ci_block
        s.overlap = _integer(config, "overlap", 0)
        s.job_bases = _integer(config, "job_bases", 1)
        s.max_job_mem_mb = _integer(config, "max_job_mem_mb", 500)
        s.pair_kb_per_base = _real(config, "pair_kb_per_base", 0.0)
        s.ci = _integer(config, "ci", 0)
        s.seed = _integer(config, "seed", 0)
        s.ci_method = _text(config, "ci_method") or CI_BLOCK
        if s.ci_method not in (CI_BLOCK, CI_MODEL):
            raise ConfigError(f"config key ci_method: '{s.ci_method}' is neither {CI_BLOCK} nor {CI_MODEL}")
        s.model_samples = _integer(config, "model_samples", 1) if "model_samples" in config else 20
        s.windows = _integer(config, "windows", 0)
        s.window_step = _integer(config, "window_step", 0)
        for key, value in (("windows", s.windows), ("window_step", s.window_step)):
            if value % s.ci_block:
                raise ConfigError(f"config key {key}: {value} is not a multiple of ci_block ({s.ci_block})")
        s.threads = _integer(config, "threads", 1)
        s.model = _text(config, "model") or "gc"
        if s.model not in ("gc", "crossover"):
            raise ConfigError(f"config key model: '{s.model}' is neither gc nor crossover")
        s.extra_nuvex_args = _text(config, "nuvex_args")
        s.failures_ok = _flag(config, "failures_ok")
        s.theta = _text(config, "theta") or THETA_ESTIMATE
        if s.theta not in (THETA_ESTIMATE, THETA_TABLE):
            try:
                value = float(s.theta)
            except ValueError:
                value = None
            if value is None or not (0 < value < 1):
                raise ConfigError(f"config key theta: '{s.theta}' is neither estimate, table nor a "
                                  f"number between 0 and 1")
        s.bins_spec = _text(config, "bins")
        if s.bins_spec and not os.path.exists(s.bins_spec):
            raise ConfigError(f"config key bins: no file or folder '{s.bins_spec}'")
        try:
            s.bins = genomes.read_bins(s.bins_spec)
        except genomes.BinsError as e:
            raise ConfigError(f"config key {e}") from None
        s.plot_genomes = _integer(config, "plot_genomes", 1) if "plot_genomes" in config else 60
        s.plot_contigs = _integer(config, "plot_contigs", 1)
        s.plot_window_contigs = _integer(config, "plot_window_contigs", 0)
        for key, text in (("bam2xml_args", s.bam2xml_args), ("nuvex_args", s.extra_nuvex_args)):
            try:
                words = shlex.split(text)
            except ValueError as e:
                raise ConfigError(f"config key {key}: {e}") from None
            # The job sets these itself, from the job's resources.
            for word in words:
                if word in ("-threads", "-mem-budget"):
                    raise ConfigError(f"config key {key}: leave out {word}; the workflow sets it per job "
                                      "(config key threads, and the job's memory)")
                if key == "nuvex_args" and (word == "-ci-method" or
                                            (word in ("-ci", "-seed") and s.model_interval())):
                    raise ConfigError(f"config key nuvex_args: leave out {word}; the workflow sets the "
                                      "interval (config keys ci, ci_method, model_samples and seed)")
                if key == "nuvex_args" and word in ("-theta", "-joint-est") and s.theta != THETA_TABLE:
                    raise ConfigError(f"config key nuvex_args: leave out {word}; the workflow sets "
                                      f"theta (config key theta: estimate, table or a number)")
        return s

    def nuvex_args(self):
        """Options of nuvex that decide a region's curves, besides input, table and range."""
        args = ["-model", self.model, "-ci-block", str(self.ci_block)]
        if self.has_depth_ratio and self.max_depth_ratio > 0:
            args += ["-max-depth-ratio", f"{self.max_depth_ratio:g}"]
        if self.fixed_theta():
            args += ["-theta", self.theta]
        return " ".join(args + ([self.extra_nuvex_args] if self.extra_nuvex_args else []))

    def estimates_theta(self):
        """Whether theta is estimated first (config key theta: estimate)."""
        return self.theta == THETA_ESTIMATE

    def fixed_theta(self):
        """The fixed theta given as config key theta, as text; empty otherwise."""
        return "" if self.theta in (THETA_ESTIMATE, THETA_TABLE) else self.theta

    def model_interval(self):
        """Whether contigs get the model-based interval (config key ci_method)."""
        return self.ci_method == CI_MODEL and self.ci > 0

    def model_ci_args(self):
        """Options of nuvex for the model-based interval of a contig estimated
        in one region; empty for the block bootstrap."""
        if not self.model_interval():
            return ""
        return f"-ci {self.model_samples} -ci-method model -seed {self.seed}"

    def spectrum_args(self):
        """Options of nuvex-spectrum for a region's theta curves."""
        args = ["-ci-block", str(self.ci_block)]
        if self.max_depth_ratio > 0:
            args += ["-max-depth-ratio", f"{self.max_depth_ratio:g}"]
        # The bad-call filter of nuvex_args decides the columns of both passes.
        words = shlex.split(self.extra_nuvex_args)
        for i, word in enumerate(words[:-1]):
            if word in ("-bad-q", "-maxbad"):
                args += [word, words[i + 1]]
        return " ".join(shlex.quote(a) for a in args)

    def genome_args(self):
        """Options of nuvex-genome."""
        return f"-ci {self.ci} -seed {self.seed}" if self.ci > 0 else ""

    def list_args(self):
        """Options of nuvex-bam2xml -l: those of the conversion, and the depth
        ratio where it takes one (the listing then gives the depth of the
        positions nuvex keeps)."""
        args = [self.bam2xml_args] if self.bam2xml_args else []
        if self.has_list_ratio and self.max_depth_ratio > 0:
            args.append(f"-r {self.max_depth_ratio:g}")
        return " ".join(args)

    def plan_settings(self):
        """The settings a plan is made from, as one line (a rule parameter)."""
        return (f"min_length={self.min_length} min_depth={self.min_depth:g} "
                f"region_length={self.region_length} overlap={self.overlap} "
                f"job_bases={self.job_bases} max_job_mem_mb={self.max_job_mem_mb} "
                f"pair_kb_per_base={self.pair_kb_per_base:g} ci_block={self.ci_block}" +
                (f" model_samples={self.model_samples}" if self.model_interval() else ""))

    def combine_args(self):
        """Options of nuvex-combine for the contig estimate: the bootstrap
        resamples the curve files' own blocks (ci_block)."""
        return f"-ci {self.ci} -seed {self.seed} -ci-block {self.ci_block}" if self.ci > 0 else ""

    def window_args(self):
        """Options of nuvex-combine for the window table; empty without windows."""
        if not self.windows:
            return ""
        ci = f"-ci {self.ci} -seed {self.seed} " if self.ci > 0 else ""
        args = f"{ci}-windows {self.windows}"
        if self.window_step:
            args += f" -window-step {self.window_step}"
        return args


def usage_lists(program, option):
    """Whether the usage text of `program` (run with -h) names `option`."""
    r = subprocess.run([program, "-h"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return re.search(r"[\s\[,]" + re.escape(option) + r"\b", r.stdout + r.stderr) is not None


def node_cpus(partition=None):
    """CPUs of the smallest SLURM node (of `partition` when given), or None
    where sinfo is not available or says nothing."""
    sinfo = shutil.which("sinfo")
    if sinfo is None:
        return None
    cmd = [sinfo, "-h", "-o", "%c"] + (["-p", partition] if partition else [])
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    counts = [int(m) for m in re.findall(r"\d+", r.stdout)] if r.returncode == 0 else []
    return min(counts) if counts else None


def _sample_name(path):
    name = os.path.basename(path)
    for ext in (".bam", ".sam", ".cram", ".sam.gz"):
        if name.endswith(ext):
            return name[: -len(ext)]
    return name


def read_samples(config):
    """Ordered {sample: alignment file} from the bams list or the sample sheet."""
    bams = config.get("bams") or ""
    sheet = _text(config, "samples")
    if bams and sheet:
        raise ConfigError("give either bams or samples, not both")
    pairs = []
    if sheet:
        try:
            with open(sheet, newline="") as f:
                rows = list(csv.DictReader(f, delimiter="\t"))
        except OSError as e:
            raise ConfigError(f"config key samples: cannot read '{sheet}': {e.strerror}") from None
        if not rows or "sample" not in rows[0] or "bam" not in rows[0]:
            raise ConfigError(f"config key samples: '{sheet}' needs a header line with columns sample and bam, and rows")
        pairs = [((r["sample"] or "").strip(), (r["bam"] or "").strip()) for r in rows]
    else:
        files = bams if isinstance(bams, list) else str(bams).split(",")
        files = [str(f).strip() for f in files if str(f).strip()]
        if not files:
            raise ConfigError("no input: give bams=A.bam,B.bam or samples=SHEET.tsv")
        pairs = [(_sample_name(f), f) for f in files]
    samples = {}
    for name, path in pairs:
        if not name or not re.fullmatch(r"[A-Za-z0-9._+-]+", name):
            raise ConfigError(f"sample name '{name}': use letters, digits and . _ + - only")
        if name in samples:
            raise ConfigError(f"sample name '{name}' is given twice")
        if not os.path.isfile(path):
            raise ConfigError(f"sample {name}: no file '{path}'")
        samples[name] = os.path.abspath(path)
    return samples


class Piece:
    """A region of first sites of one contig, estimated by one nuvex run."""

    def __init__(self, contig, first, last, stop, work, mem_mb):
        self.contig = contig
        self.first, self.last, self.stop = first, last, stop
        self.work, self.mem_mb = work, mem_mb
        self.job = "-"

    @property
    def name(self):
        """The piece's file name stem: contig key and first sites."""
        return f"{self.contig.key}.{self.first}-{self.last}"


class Contig:
    """One listed contig: its numbers, status, file key and pieces."""

    def __init__(self, name, key, length, reads, depth_text, status):
        self.name = name
        self.key = key
        self.length = length
        self.reads = reads
        self.depth_text = depth_text
        self.status = status
        self.pieces = []
        self.kept_depth = None

    @property
    def depth(self):
        """Mean depth of the positions nuvex uses: the kept depth where the
        listing gives it, else the mean depth."""
        if self.kept_depth is not None:
            return self.kept_depth
        try:
            return float(self.depth_text)
        except ValueError:
            return 0.0


def read_listing(path, settings):
    """The contigs of one sample's listing, in header order, with their status."""
    with open(path) as f:
        lines = f.read().splitlines()
    if lines and lines[0].startswith(STATUS_MARK):
        return [Contig("-", "-", None, 0, "NA", lines[0][len(STATUS_MARK):])]
    contigs = []
    keys = set()
    header = ["contig", "length", "reads", "mean_depth"]
    for line in lines:
        if line.startswith("#contig"):
            header = line[1:].split("\t")
        if not line or line.startswith("#"):
            continue
        row = dict(zip(header, line.split("\t")))
        name, depth = row["contig"], row["mean_depth"]
        length, reads = int(row["length"]), int(row["reads"])
        # With a depth ratio the listing also gives the depth of the positions
        # nuvex keeps: the filter and the job sizes go by that.
        kept = float(row.get("kept_mean_depth") or depth)
        if reads == 0:
            status = "no reads"
        elif length < settings.min_length:
            status = "too short"
        elif kept < settings.min_depth:
            status = "low depth"
        else:
            status = "ok"
        # File names keep letters, digits and . _ -; a name changed by that,
        # or clashing, gets its header index.
        key = re.sub(r"[^A-Za-z0-9._-]", "_", name)
        if key != name or key in keys or key in ("-", ".", ".."):
            key = f"{key}~{len(contigs)}"
        keys.add(key)
        c = Contig(name, key, length, reads, depth, status)
        c.kept_depth = kept
        contigs.append(c)
    return contigs


def _region_positions(depth, settings):
    """First sites per region: region_length, or fewer when the pairs of a
    region would not fit in a job's memory."""
    budget = settings.max_job_mem_mb - fixed_mb(depth)
    per_position_mb = settings.pair_kb_per_base * max(depth, 1.0) / 1024
    if per_position_mb <= 0 or budget <= 0:
        fit = settings.region_length
    else:
        fit = int(budget / per_position_mb)
    fit = max(settings.ci_block, fit // settings.ci_block * settings.ci_block)
    return min(settings.region_length, fit)


def piece_mem_mb(depth, positions, settings):
    """Memory a job asks for to estimate `positions` first sites at `depth`:
    the fixed part and the site pairs, at most max_job_mem_mb (the pairs
    beyond it go to nuvex's temporary file)."""
    pairs = settings.pair_kb_per_base * positions * max(depth, 1.0) / 1024
    fixed = fixed_mb(depth)
    want = fixed + max(pairs, MIN_BUDGET_MB)
    mem = min(want, max(settings.max_job_mem_mb, fixed + MIN_BUDGET_MB))
    return int(math.ceil(mem / 100.0) * 100)


def make_plan(contigs, settings):
    """Cuts the estimated contigs into pieces and groups the pieces, in listing
    order, into as few jobs as job_bases of work each allows, all of about the
    same work (so that they finish together)."""
    pieces = []
    for c in contigs:
        if c.status != "ok":
            continue
        step = _region_positions(c.depth, settings)
        # A contig in one region has its model-based interval simulated there.
        runs = 1.0
        if settings.model_interval() and step >= c.length:
            runs += MODEL_SAMPLE_RUNS * settings.model_samples
        for first in range(1, c.length + 1, step):
            last = min(first + step - 1, c.length)
            stop = min(last + settings.overlap, c.length)
            bases = int(round(((last - first + 1) * max(c.depth, 0.0) + PIECE_BASES) * runs))
            piece = Piece(c, first, last, stop, bases, piece_mem_mb(c.depth, last - first + 1, settings))
            c.pieces.append(piece)
            pieces.append(piece)
    total = sum(p.work for p in pieces)
    count = max(1, -(-total // settings.job_bases))
    share = total / count
    # A piece goes to the job in whose share of the work its middle falls;
    # jobs left empty by a piece larger than a share are not numbered.
    done = 0
    slots = []
    for p in pieces:
        slots.append(min(count - 1, int((done + p.work / 2) / share)))
        done += p.work
    numbers = {slot: n for n, slot in enumerate(sorted(set(slots)), start=1)}
    for p, slot in zip(pieces, slots):
        p.job = f"j{numbers[slot]}"
    return contigs


def write_plan(path, contigs, settings):
    rows = []
    for c in contigs:
        kept = "NA" if c.kept_depth is None else f"{c.kept_depth:.3f}"
        base = [c.name, c.key, "NA" if c.length is None else c.length, c.reads, c.depth_text, kept,
                c.status]
        if not c.pieces:
            rows.append(base + ["-", "NA", "NA", "NA", 0, 0])
        for p in c.pieces:
            rows.append(base + [p.job, p.first, p.last, p.stop, p.work, p.mem_mb])
    _write_tsv(path, PLAN_HEADER, rows, comment=f"{PLAN_MARK}\n#settings\t{settings.plan_settings()}\n")


def read_plan(path):
    """The contigs of a plan file, in order, with their pieces."""
    contigs = []
    by_key = {}
    header = None
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if header is None:
                # Columns by name, so that a plan of an earlier layout still reads.
                header = fields
                continue
            r = dict(zip(header, fields))
            c = by_key.get(r["key"])
            if c is None:
                length = None if r["length"] == "NA" else int(r["length"])
                c = Contig(r["contig"], r["key"], length, int(r["reads"]), r["mean_depth"], r["status"])
                if r.get("kept_depth", "NA") != "NA":
                    c.kept_depth = float(r["kept_depth"])
                by_key[c.key] = c
                contigs.append(c)
            if r["job"] != "-":
                p = Piece(c, int(r["first"]), int(r["last"]), int(r["stop"]), int(r["work"]), int(r["mem_mb"]))
                p.job = r["job"]
                c.pieces.append(p)
    return contigs


def plan_jobs(path):
    """{job: [pieces]} of a plan file, in job order."""
    jobs = {}
    for c in read_plan(path):
        for p in c.pieces:
            jobs.setdefault(p.job, []).append(p)
    return jobs


def job_mem_mb(pieces):
    """Memory a job asks for: that of its largest piece."""
    return max(p.mem_mb for p in pieces)


def job_runtime_min(pieces, threads):
    """Minutes a job asks for: three times its expected CPU time (less on more
    threads, but not below half of it), and ten minutes for start-up and I/O."""
    seconds = sum(p.work for p in pieces) * SECONDS_PER_BASE
    speedup = min(max(threads, 1), 2)
    return int(10 + math.ceil(3 * seconds / speedup / 60))


def combine_runtime_min(contigs):
    """Minutes a sample's combine job asks for: nuvex-combine took 13 ms per
    contig of one region with -ci 200; three times that, twice (the window
    table), and ten minutes for start-up and I/O."""
    return int(10 + math.ceil(contigs * 0.013 * 3 * 2 / 60))


def _na(value):
    return "NA" if value is None or value == "" else str(value)


def read_results(path):
    """({contig key: result}, {genome: result}) of one sample's combined
    results (JSON lines; genome lines have the kind "genome")."""
    results, genome_results = {}, {}
    with open(path) as f:
        for line in f:
            if line.strip():
                r = json.loads(line)
                if r.get("kind") == "genome":
                    genome_results[r["genome"]] = r
                else:
                    results[r["key"]] = r
    return results, genome_results


def has_estimate(status):
    """Whether a contig or genome of this status has an estimate."""
    return status == "ok" or status.startswith((LOST, BOUND))


def _genome_row(sample, genome, members, rows_by_contig, result):
    """One row of genomes.tsv: the genome's contigs in this sample (`members`,
    plan contigs) and its estimate (`result`, or None)."""
    length = sum(c.length or 0 for c in members)
    depth = sum((c.length or 0) * (genomes.number(c.depth_text) or 0.0) for c in members)
    estimated = [c for c in members if has_estimate(rows_by_contig[c.name]["status"])]
    row = {"sample": sample, "genome": genome, "contigs": len(members),
           "contigs_estimated": len(estimated), "length": length,
           "mean_depth": f"{depth / length:.3f}" if length else None}
    if not members:
        row["status"] = "no contig in this sample"
    elif not estimated:
        row["status"] = "no contig estimated"
    elif result is None:
        row["status"] = "failed: no genome estimate"
    else:
        row.update({k: result.get(k) for k in GENOME_NUMBERS})
        row["status"] = result.get("status", "ok")
    if not has_estimate(row["status"]):
        for k in GENOME_NUMBERS:
            row[k] = None
    return [_na(row.get(k)) for k in genomes.GENOME_HEADER]


# The columns of genomes.tsv that come from the genome's estimate.
GENOME_NUMBERS = ["pairs", "theta", "theta_low", "theta_high", "rho", "ci_low", "ci_high", "ci_method",
                  "rho_per_theta", "rpt_low", "rpt_high"]


def gather(samples, outdir, table_path, windows_path, warnings_path, summary_path,
           bins=None, genomes_path=None, compare_path=None, results_suffix=".results"):
    """Writes rho.tsv (and rho_windows.tsv), warnings.tsv and the summary from
    the plans and the combined results (work/SAMPLE plus `results_suffix`);
    with bins, genomes.tsv; and compare.tsv (genomes and unbinned contigs
    across samples)."""
    bins = bins or {}
    rows, window_rows, warnings, genome_rows = [], [], [], []
    entities = {}
    for sample in samples:
        plan = read_plan(os.path.join(outdir, "plan", f"{sample}.tsv"))
        results_path = os.path.join(outdir, "work", sample + results_suffix)
        results, genome_results = (read_results(results_path) if os.path.exists(results_path)
                                   else ({}, {}))
        rows_by_contig = {}
        for c in plan:
            row = {"sample": sample, "contig": c.name, "genome": bins.get(c.name),
                   "length": c.length, "mean_depth": c.depth_text, "status": c.status}
            result = results.get(c.key) if c.status == "ok" else None
            if result is not None:
                row.update({k: result.get(k) for k in ESTIMATE_COLUMNS})
                row["status"] = result["status"]
                for w in result.get("windows", []):
                    window_rows.append([sample, c.name] + [_na(w.get(k)) for k in WINDOW_HEADER[2:]])
                for text in result.get("warnings", []):
                    warnings.append([sample, c.name, text])
            if not has_estimate(row["status"]):
                for k in ESTIMATE_COLUMNS:
                    row[k] = None
            elif c.name not in bins:
                entities[(sample, c.name)] = {"rho": genomes.number(row.get("rho")),
                                              "replicates": (result or {}).get("replicates")}
            rows_by_contig[c.name] = row
            rows.append([_na(row.get(k)) for k in TABLE_HEADER])
        if not bins or (len(plan) == 1 and plan[0].name == "-"):
            continue
        members = {}
        for c in plan:
            if c.name in bins:
                members.setdefault(bins[c.name], []).append(c)
        missing = {}
        for contig, genome in bins.items():
            if contig not in rows_by_contig:
                missing.setdefault(genome, []).append(contig)
        for genome in genomes.genomes_in_order(bins):
            result = genome_results.get(genome)
            row = _genome_row(sample, genome, members.get(genome, []), rows_by_contig, result)
            genome_rows.append(row)
            if result is not None:
                for text in result.get("warnings", []):
                    warnings.append([sample, genome, text])
                status = row[genomes.GENOME_HEADER.index("status")]
                if has_estimate(status):
                    entities[(sample, genome)] = {"rho": genomes.number(result.get("rho")),
                                                  "replicates": result.get("replicates")}
            if genome in missing:
                names = missing[genome]
                shown = ", ".join(names[:5]) + (f" and {len(names) - 5} more" if len(names) > 5 else "")
                warnings.append([sample, genome, f"workflow: bins: {plural(len(names), 'contig')} of "
                                 f"genome {genome} not among the sample's contigs: {shown}"])
    _write_tsv(table_path, TABLE_HEADER, rows)
    if windows_path:
        _write_tsv(windows_path, WINDOW_HEADER, window_rows)
    _write_tsv(warnings_path, WARNING_HEADER, warnings)
    if genomes_path:
        _write_tsv(genomes_path, genomes.GENOME_HEADER, genome_rows)
    if compare_path:
        _write_tsv(compare_path, genomes.COMPARE_HEADER, genomes.compare_rows(entities, list(samples)))
    write_atomic(summary_path, summary(rows, warnings, outdir, genome_rows if bins else None))


# Reasons and warnings the summary names before it only counts the rest.
SUMMARY_LINES = 5


def plural(n, word):
    """"1 contig", "2 contigs"."""
    return f"{n} {word}" + ("" if n == 1 else "s")


def summary(rows, warnings, outdir, genome_rows=None):
    """The run's summary as printed at its end: statuses, the first failures
    and warnings, the genomes (with bins), and where the results are."""
    status = [r[-1] for r in rows]  # the last column of rho.tsv
    samples = len(dict.fromkeys(r[0] for r in rows))
    ok = status.count("ok")
    skipped = {s: status.count(s) for s in SKIPPED if s in status}
    lost = [r for r, s in zip(rows, status) if s.startswith(LOST)]
    bound = [r for r, s in zip(rows, status) if s.startswith(BOUND)]
    failed = [r for r, s in zip(rows, status)
              if s != "ok" and s not in SKIPPED and not s.startswith((LOST, BOUND))]
    parts = [f"{ok} ok"] + ([f"{len(lost)} {LOST}"] if lost else [])
    parts += [f"{len(bound)} {BOUND}"] if bound else []
    parts += [f"{sum(skipped.values())} skipped", f"{len(failed)} failed"]
    lines = [f"nuvex workflow: {plural(len(rows), 'contig')} in {plural(samples, 'sample')}: "
             + ", ".join(parts)]
    if skipped:
        lines.append("  skipped: " + ", ".join(f"{n} {s}" for s, n in skipped.items()))
    for group, what in ((lost, LOST), (bound, BOUND), (failed, "failed")):
        for r in group[:SUMMARY_LINES]:
            lines.append(f"  {r[0]} {r[1]}: {r[-1]}")
        if len(group) > SUMMARY_LINES:
            lines.append(f"  ... and {len(group) - SUMMARY_LINES} more {what} (rho.tsv)")
    if warnings:
        # Warnings that differ only in their numbers are of one kind; each
        # kind is shown once, with its first contig and its count.
        kinds = {}
        for w in warnings:
            kinds.setdefault(re.sub(r"\d+(\.\d+)?(e[+-]?\d+)?", "#", w[2]), []).append(w)
        contigs = len({(w[0], w[1]) for w in warnings})
        lines.append(f"{plural(len(warnings), 'warning')} from {plural(contigs, 'contig')}"
                     f" (warnings.tsv), {plural(len(kinds), 'kind')}:")
        for group in list(kinds.values())[:SUMMARY_LINES]:
            w = group[0]
            lines.append(f"  {len(group)} x {w[0]} {w[1]}: {w[2]}")
        if len(kinds) > SUMMARY_LINES:
            lines.append(f"  ... and {len(kinds) - SUMMARY_LINES} more kinds")
    if genome_rows is not None:
        status = [r[genomes.GENOME_HEADER.index("status")] for r in genome_rows]
        names = len(dict.fromkeys(r[1] for r in genome_rows))
        estimated = sum(1 for s in status if has_estimate(s))
        lines.append(f"{plural(names, 'genome')}: {estimated} of {len(genome_rows)} genome rows "
                     f"estimated ({os.path.join(outdir, 'genomes.tsv')})")
    lines.append(f"results: {os.path.join(outdir, 'rho.tsv')}; logs: {os.path.join(outdir, 'logs')}")
    return "\n".join(lines) + "\n"


def failed_count(summary_text):
    """Failed contigs named by a summary's first line."""
    m = re.search(r", (\d+) failed$", summary_text.splitlines()[0]) if summary_text else None
    return int(m.group(1)) if m else 0


def write_atomic(path, text, new_temp=None):
    """Writes `text` to `path` whole or not at all: into a new file beside it,
    then renamed over it, so that no reader (or re-run) ever sees a part of
    it. `new_temp(folder, prefix)` makes that file and returns its path (the
    jobs record theirs for removal on a stop); by default tempfile makes it.
    Returns the temporary file's path, gone once this returns."""
    folder = os.path.dirname(os.path.abspath(path))
    if new_temp is None:
        fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp.")
        os.close(fd)
    else:
        tmp = new_temp(folder, ".tmp.")
    try:
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise
    return tmp


def _write_tsv(path, header, rows, comment=""):
    write_atomic(path, comment + "".join(
        "\t".join(str(v).replace("\t", " ").replace("\n", " ") for v in row) + "\n"
        for row in [header] + rows))
