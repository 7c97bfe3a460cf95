"""Genomes of the whole-metagenome workflow, imported by the Snakefile, the
job script and the gather step.

Reads the bins (config key bins: a tab-separated file of contig<TAB>genome
lines, or a folder of FASTA files, one per genome); writes the genome table
(genomes.tsv) from the genome estimates of each sample, and the comparison
of samples (compare.tsv) from the bootstrap replicates of each genome's (and
each unbinned contig's) rho. Python standard library only.
"""

import math
import os

# Columns of genomes.tsv and compare.tsv.
GENOME_HEADER = ["sample", "genome", "contigs", "contigs_estimated", "length", "mean_depth",
                 "pairs", "theta", "theta_low", "theta_high", "rho", "ci_low", "ci_high",
                 "ci_method", "rho_per_theta", "rpt_low", "rpt_high", "status"]
COMPARE_HEADER = ["genome", "sample_a", "sample_b", "rho_a", "rho_b", "ratio", "ratio_low",
                  "ratio_high", "differs"]
# Extensions of the FASTA files of a bins folder.
FASTA_EXTENSIONS = (".fa", ".fasta", ".fna", ".fa.gz", ".fasta.gz", ".fna.gz")


class BinsError(Exception):
    """A bins file or folder the workflow cannot use."""


def _fasta_name(file_name):
    """The genome name of a FASTA file (the name without its extension), or
    None for a file that is not FASTA."""
    for ext in FASTA_EXTENSIONS:
        if file_name.endswith(ext) and len(file_name) > len(ext):
            return file_name[: -len(ext)]
    return None


def _fasta_contigs(path):
    """The contig names of a FASTA file: its > headers up to the first white space."""
    import gzip
    opener = gzip.open if path.endswith(".gz") else open
    names = []
    with opener(path, "rt") as f:
        for n, line in enumerate(f, start=1):
            if line.startswith(">"):
                words = line[1:].split()
                if not words:
                    raise BinsError(f"bins: {path}:{n}: a '>' header without a contig name")
                names.append(words[0])
    return names


def read_bins(spec):
    """{contig: genome} of a bins file or folder, in the order given; empty
    for no bins. Raises BinsError for a file or folder that cannot be read,
    a malformed line, an empty folder, a genome without contigs, and a
    contig named twice."""
    if not spec:
        return {}
    pairs = []
    if os.path.isdir(spec):
        files = sorted(f for f in os.listdir(spec) if _fasta_name(f))
        if not files:
            raise BinsError(f"bins: the folder '{spec}' holds no FASTA files "
                            f"({', '.join(FASTA_EXTENSIONS)})")
        for name in files:
            path = os.path.join(spec, name)
            try:
                contigs = _fasta_contigs(path)
            except (OSError, UnicodeDecodeError) as e:
                raise BinsError(f"bins: cannot read '{path}': {e}") from None
            if not contigs:
                raise BinsError(f"bins: '{path}' names no contig (no '>' header)")
            pairs += [(c, _fasta_name(name), f"{path}") for c in contigs]
    else:
        try:
            with open(spec) as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise BinsError(f"bins: cannot read '{spec}': {e.strerror or e}") from None
        for n, line in enumerate(lines, start=1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 2 or not fields[0].strip() or not fields[1].strip():
                raise BinsError(f"bins: {spec}:{n}: expected contig<TAB>genome, found '{line}'")
            pairs.append((fields[0].strip(), fields[1].strip(), f"{spec}:{n}"))
        if not pairs:
            raise BinsError(f"bins: '{spec}' names no contig")
    bins, where = {}, {}
    for contig, genome, place in pairs:
        if contig in bins and bins[contig] != genome:
            raise BinsError(f"bins: contig {contig} is in two genomes, {bins[contig]} "
                            f"({where[contig]}) and {genome} ({place})")
        bins[contig] = genome
        where[contig] = place
    return bins


def bins_text(bins):
    """The bins as canonical text (contig<TAB>genome lines, sorted): a rule
    parameter, so that the same bins given as a file or a folder re-run nothing."""
    return "".join(f"{c}\t{g}\n" for c, g in sorted(bins.items()))


def read_bins_file(path):
    """{contig: genome} of a file written from bins_text."""
    bins = {}
    with open(path) as f:
        for line in f:
            if line.strip():
                contig, genome = line.rstrip("\n").split("\t")
                bins[contig] = genome
    return bins


def genomes_in_order(bins):
    """The genomes of `bins`, in order of first appearance."""
    return list(dict.fromkeys(bins.values()))


def number(text):
    """A float of a table's text, or None for NA and what is not a number."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return None if math.isnan(value) else value


def finite(text):
    """A finite float of a table's text, or None (NA, inf and the rest)."""
    value = number(text)
    return value if value is not None and math.isfinite(value) else None


def positive(text):
    """A positive finite float of a table's text, or None."""
    value = finite(text)
    return value if value is not None and value > 0 else None


def percentiles(values):
    """The nearest-rank 2.5% and 97.5% percentiles of the numbers in `values`
    (as nuvex-combine takes them), or (None, None) for none."""
    values = sorted(v for v in values if v is not None and not math.isnan(v))
    n = len(values)
    if not n:
        return None, None
    low = max((n * 25 + 999) // 1000, 1)
    high = max((n * 975 + 999) // 1000, 1)
    return values[low - 1], values[high - 1]


# nuvex's grid of rho values (-surface, the curve files, the test inversion):
# 0.5 e^-7 e^(i/7) for i = 0 .. 49, computed as nuvex computes them.
GRID_RHOS = [0.5 * math.exp(-7.0) * math.exp(i / 7.0) for i in range(50)]


def invert_over_grid(accepts, grid=GRID_RHOS):
    """The model-based interval of an estimate at the grid's lower end, by test
    inversion as nuvex finds it: accepts(i) says whether samples simulated at
    grid[i] accept it (assumed to hold up to some i and fail above it), probed
    by bisection from grid[0]. Returns (0, bound): grid[0] when grid[0] is
    rejected, else the smallest rejected grid rho found, inf when none is."""
    if not accepts(0):
        return 0.0, grid[0]
    lo, hi = 0, len(grid)
    while hi - lo > 1:
        mid = lo + (hi - lo) // 2
        if accepts(mid):
            lo = mid
        else:
            hi = mid
    return 0.0, grid[hi] if hi < len(grid) else math.inf


def _ratio(a, b):
    if a is None or b is None:
        return None
    if b == 0:
        return math.inf if a > 0 else None
    return a / b


def compare_rows(entities, samples):
    """Rows of compare.tsv. `entities` maps (sample, name) to {"rho": float or
    None, "replicates": [rho, ...]}, name a genome or a contig in no genome;
    each name present with an estimate in two or more samples gets a row per
    pair of those samples (in sample order). The ratio's interval pairs the
    replicates of the two samples in drawing order, which were drawn from
    independent streams."""
    names = list(dict.fromkeys(name for (_, name) in entities))
    rows = []
    for name in names:
        have = [s for s in samples
                if (s, name) in entities and entities[(s, name)].get("rho") is not None]
        for i, a in enumerate(have):
            for b in have[i + 1:]:
                ea, eb = entities[(a, name)], entities[(b, name)]
                ratio = _ratio(ea["rho"], eb["rho"])
                reps = [_ratio(x, y) for x, y in zip(ea.get("replicates") or [],
                                                     eb.get("replicates") or [])]
                low, high = percentiles(reps)
                if low is None:
                    differs = None
                else:
                    differs = "yes" if (low > 1 or high < 1) else "no"
                rows.append([name, a, b, _fmt(ea["rho"]), _fmt(eb["rho"]), _fmt(ratio),
                             _fmt(low), _fmt(high), differs or "NA"])
    return rows


def _fmt(value):
    if value is None:
        return "NA"
    if isinstance(value, float) and math.isinf(value):
        return "inf"
    return f"{value:.6g}"


def read_replicates(path):
    """The rho of each replicate in a replicate file of nuvex-genome."""
    values = []
    with open(path) as f:
        next(f, None)
        for line in f:
            fields = line.split("\t")
            if fields and fields[0].strip():
                values.append(number(fields[0]))
    return values
