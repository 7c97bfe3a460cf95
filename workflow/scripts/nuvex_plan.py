"""Planning side of the whole-metagenome workflow, imported by the Snakefile.

Reads the configuration and the sample list, turns a sample's contig listing
(nuvex-bam2xml -l) into contigs with a status and their regions of first
sites, and gathers the per-contig results into rho.tsv and rho_windows.tsv.
Python standard library only.
"""

import csv
import json
import os
import re
import shlex
import subprocess

# Columns of rho.tsv and rho_windows.tsv.
TABLE_HEADER = ["sample", "contig", "length", "mean_depth", "pairs", "theta", "rho",
                "ci_low", "ci_high", "status"]
WINDOW_HEADER = ["sample", "contig", "start", "end", "pairs", "rho", "ci_low", "ci_high"]

# First line of a region or listing file that holds no data, only why.
STATUS_MARK = "#workflow-status\t"

# Largest distance between the two sites of a pair in nuvex: an overlap of
# this many positions keeps every pair of a split contig.
MAX_PAIR_SPAN = 40000


class ConfigError(Exception):
    """A configuration value the workflow cannot use."""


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


class Settings:
    """The validated configuration."""

    has_threads = False  # whether nuvex takes -threads (set by the Snakefile)

    @classmethod
    def from_config(cls, config):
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
        s.ci_block = _integer(config, "ci_block", 1)
        region = _integer(config, "region_length", 1)
        # Regions end on block boundaries, so that no block is cut in two.
        s.region_length = -(-region // s.ci_block) * s.ci_block
        s.overlap = _integer(config, "overlap", 0)
        s.ci = _integer(config, "ci", 0)
        s.seed = _integer(config, "seed", 0)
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
        s.plot_window_contigs = _integer(config, "plot_window_contigs", 0)
        for key, text in (("bam2xml_args", s.bam2xml_args), ("nuvex_args", s.extra_nuvex_args)):
            try:
                shlex.split(text)
            except ValueError as e:
                raise ConfigError(f"config key {key}: {e}") from None
        return s

    def nuvex_args(self, threads):
        """Options of nuvex for a region job, besides input, table and range."""
        args = ["-model", self.model, "-ci-block", str(self.ci_block)]
        # A nuvex without -threads runs on one core whatever the job was given.
        if self.has_threads:
            args += ["-threads", str(threads)]
        return " ".join(args + ([self.extra_nuvex_args] if self.extra_nuvex_args else []))

    def combine_args(self):
        """Options of nuvex-combine for the contig estimate."""
        return f"-ci {self.ci} -seed {self.seed}" if self.ci > 0 else ""

    def window_args(self):
        """Options of nuvex-combine for the window table; empty without windows."""
        if not self.windows:
            return ""
        args = f"{self.combine_args()} -windows {self.windows}".strip()
        if self.window_step:
            args += f" -window-step {self.window_step}"
        return args


def usage_lists(program, option):
    """Whether the usage text of `program` (run without arguments) names `option`."""
    r = subprocess.run([program], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return re.search(r"[\s\[]" + re.escape(option) + r"\b", r.stdout + r.stderr) is not None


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
        samples[name] = path
    return samples


class Contig:
    """One listed contig: its numbers, status, file key and regions."""

    def __init__(self, name, key, length, reads, depth_text, status):
        self.name = name
        self.key = key
        self.length = length
        self.reads = reads
        self.depth_text = depth_text
        self.status = status
        self.regions = []
        self.overlap = 0

    def region_stop(self, last):
        """Last position a region job reads: its first sites plus the overlap."""
        return min(last + self.overlap, self.length)


def _regions(length, region_length):
    return [(first, min(first + region_length - 1, length))
            for first in range(1, length + 1, region_length)]


def read_listing(path, settings):
    """The contigs of one sample's listing, in header order."""
    with open(path) as f:
        lines = f.read().splitlines()
    if lines and lines[0].startswith(STATUS_MARK):
        return [Contig("-", "-", None, 0, "NA", lines[0][len(STATUS_MARK):])]
    contigs = []
    keys = set()
    for line in lines:
        if not line or line.startswith("#"):
            continue
        name, length, reads, depth = line.split("\t")
        length, reads = int(length), int(reads)
        if reads == 0:
            status = "no reads"
        elif length < settings.min_length:
            status = "too short"
        elif float(depth) < settings.min_depth:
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
        if status == "ok":
            c.regions = _regions(length, settings.region_length)
            c.overlap = settings.overlap
        contigs.append(c)
    return contigs


def _na(value):
    return "NA" if value is None or value == "" else str(value)


def gather(samples, settings, table_path, windows_path):
    """Writes rho.tsv (and rho_windows.tsv) from the listings and contig results."""
    outdir = settings.outdir
    rows = []
    window_rows = []
    for sample in samples:
        for c in read_listing(os.path.join(outdir, "contigs", f"{sample}.tsv"), settings):
            row = {"sample": sample, "contig": c.name, "length": c.length,
                   "mean_depth": c.depth_text, "status": c.status}
            if c.status == "ok":
                with open(os.path.join(outdir, "work", sample, f"{c.key}.result")) as f:
                    result = json.load(f)
                row.update({k: result.get(k) for k in ("pairs", "theta", "rho", "ci_low", "ci_high")})
                row["status"] = result["status"]
                for w in result.get("windows", []):
                    window_rows.append([sample, c.name] + [_na(w.get(k)) for k in WINDOW_HEADER[2:]])
            rows.append([_na(row.get(k)) for k in TABLE_HEADER])
    _write_tsv(table_path, TABLE_HEADER, rows)
    if windows_path:
        _write_tsv(windows_path, WINDOW_HEADER, window_rows)


def _write_tsv(path, header, rows):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        for row in [header] + rows:
            f.write("\t".join(str(v).replace("\t", " ") for v in row) + "\n")
    os.replace(tmp, path)
