"""The jobs of the whole-metagenome workflow, run by its rules.

  list      nuvex-bam2xml -l of one sample into its contig listing
  spectrum  one job of a sample's plan, theta pass: for each of its pieces,
            nuvex-bam2xml | nuvex-spectrum, writing the piece's per-block
            theta curves into the job's folder
  theta     nuvex-genome over the theta curves of each genome (and of each
            contig in no genome) of a sample: the theta its rho jobs use
  estimate  one job of a sample's plan: for each of its pieces (a region of
            first sites of a contig), nuvex-bam2xml | nuvex -surface, writing
            the piece's per-block likelihood curves into the job's folder
  combine   nuvex-combine over the curves of each estimated contig of a
            sample: the contig's estimate, interval and window table, and
            nuvex-genome for theta and rho/theta of each contig and genome, as
            one JSON line per contig and genome
  genome-model
            with ci_method=model: for each genome of a sample, its contigs'
            sample curves at the genome's estimate (nuvex-bam2xml | nuvex
            -sample-curves) summed by nuvex-genome -sample-curves: the
            genome rows' model-based interval

A job reads everything it needs from its declared inputs (the plan file, the
curves), so that it runs the same in the snakemake process and in a batch job
of its own. It never fails on bad data: it records why as the piece's or
contig's status, keeps the programs' messages in the logs and passes their
warnings on. It writes its own benchmark line (the CPU time and peak memory of
the programs it ran, which snakemake's sampling misses for short programs),
and removes its temporary files when it is stopped by SIGTERM, SIGINT or
SIGHUP. Python standard library only.
"""

import argparse
import json
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

import nuvex_genomes as genomes
import nuvex_plan as plan

STATUS_MARK = plan.STATUS_MARK
# Index of a job folder: one JSON line per piece.
PIECES_FILE = "pieces.json"
BENCHMARK_HEADER = ["s", "h:m:s", "max_rss", "max_vms", "max_uss", "max_pss", "io_in",
                    "io_out", "mean_load", "cpu_time"]


class Stopped(Exception):
    """The job was sent a signal that asks it to stop."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


_TEMPS = set()
_CHILDREN = []
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def _on_signal(signum, _frame):
    raise Stopped(signum)


class _Deferred:
    """Holds the stop signals back while a program or temporary file is made
    and recorded, so that a stop never misses one."""

    def __enter__(self):
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

    def __exit__(self, *_):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def _unblock():
    """In a new program: the stop signals as usual (the mask is inherited)."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def _spawn(cmd, **kw):
    """Starts a program that a stop of the job stops too."""
    with _Deferred():
        p = subprocess.Popen(cmd, preexec_fn=_unblock, **kw)
        _CHILDREN.append(p)
    return p


def _guarded(run):
    """Runs `run`, stopping its programs and removing its temporary files
    when a signal stops the job; exits with 128 + the signal's number then."""
    for s in STOP_SIGNALS:
        signal.signal(s, _on_signal)
    try:
        run()
    except Stopped as e:
        for s in STOP_SIGNALS:
            signal.signal(s, signal.SIG_IGN)
        for p in _CHILDREN:
            if p.poll() is None:
                p.terminate()
        for p in _CHILDREN:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
        for path in list(_TEMPS):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)
        sys.exit(128 + e.signum)


def _temp(folder, prefix):
    """A new empty file in `folder`, removed if the job is stopped (so is a
    folder put in _TEMPS)."""
    with _Deferred():
        fd, path = tempfile.mkstemp(dir=folder, prefix=prefix)
        os.close(fd)
        _TEMPS.add(path)
    return path


def _reason(stderr_text, program):
    """The last message line of a failed program, as one line."""
    lines = [l.strip() for l in stderr_text.splitlines() if l.strip()]
    if not lines:
        return f"{os.path.basename(program)} failed without a message"
    return re.sub(r"\s+", " ", lines[-1])


def _warnings(text):
    """The warning lines of a program's messages, one line each."""
    found = []
    for line in text.splitlines():
        line = re.sub(r"\s+", " ", line.strip())
        if re.match(r"warning\b", line, re.I) or re.search(r": warning: ", line, re.I):
            if line not in found:
                found.append(line)
    return found


# Start of the warning of nuvex-combine on a curve that peaks at the grid's
# lowest rho.
LOWEST_RHO = "Warning: the likelihood is highest at the grid's lowest rho"
# nuvex's interval line: low, high and the method that made it.
INTERVAL = re.compile(r"^ci95:\t(\S+)\t(\S+)\t(\S+)$", re.M)

# The closing lines of nuvex on the data it could not use.
LEFT_OUT = re.compile(r"Note: (\d+) of (\d+) covered positions hold more than ([\d.]+) times")
DROPPED = re.compile(r"Warning: (\d+) of (\d+) site pairs were dropped as deeper than")
# A contig whose pairs were mostly lost keeps its estimate but not the status
# ok: with a share f of its positions left out, the pairs with both sites kept
# are about (1 - f)^2, under half from f = 0.3 on.
MOST_POSITIONS = 0.3
MOST_PAIRS = 0.5
# Share of left-out positions from which the contig gets a warning.
NOTE_POSITIONS = 0.1


def _losses(text):
    """{left_out, covered, ratio, dropped, pairs_seen} from nuvex's messages."""
    found = {}
    m = LEFT_OUT.search(text)
    if m:
        found.update(left_out=int(m.group(1)), covered=int(m.group(2)), ratio=m.group(3))
    m = DROPPED.search(text)
    if m:
        found.update(dropped=int(m.group(1)), pairs_seen=int(m.group(2)))
    return found


def _loss_status(records):
    """The status and warnings of a contig from the losses of its pieces."""
    total = {k: sum(r.get(k, 0) for r in records)
             for k in ("left_out", "covered", "dropped", "pairs_seen")}
    ratio = next((r["ratio"] for r in records if "ratio" in r), None)
    status, warnings = "ok", []
    if total["pairs_seen"] and total["dropped"] > MOST_PAIRS * total["pairs_seen"]:
        status = (f"{plan.LOST}: {total['dropped']} of {total['pairs_seen']} site pairs "
                  f"dropped as deeper than the table")
    if total["covered"] and total["left_out"] >= NOTE_POSITIONS * total["covered"]:
        share = f"{100 * total['left_out'] / total['covered']:.0f}% of covered positions"
        what = f"{share} left out as deeper than {ratio} x the median depth (max_depth_ratio)"
        if total["left_out"] >= MOST_POSITIONS * total["covered"] and status == "ok":
            status = f"{plan.LOST}: {what}"
        else:
            warnings.append(f"workflow: {what}")
    return status, warnings


def _write(path, text):
    _TEMPS.discard(plan.write_atomic(path, text, _temp))


def _log(log, title, text):
    log.write(f"== {title}\n{text}")
    if text and not text.endswith("\n"):
        log.write("\n")


def _command(cmd):
    return " ".join(shlex.quote(c) for c in cmd)


def _write_benchmark(path, started):
    """The job's benchmark line, in snakemake's columns: wall time, the peak
    memory of its largest program and the CPU time of the job and all its
    programs (memory in MB; NA where rusage does not tell)."""
    if not path:
        return
    seconds = time.monotonic() - started
    own = resource.getrusage(resource.RUSAGE_SELF)
    kids = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = own.ru_utime + own.ru_stime + kids.ru_utime + kids.ru_stime
    # The job's own peak would count the snakemake it was forked from: the
    # programs' peak is the job's memory.
    rss = kids.ru_maxrss / 1024
    blocks_mb = 512 / 1e6
    h, rest = divmod(int(seconds), 3600)
    row = [f"{seconds:.4f}", f"{h}:{rest // 60:02d}:{rest % 60:02d}", f"{rss:.2f}", "NA", "NA", "NA",
           f"{(own.ru_inblock + kids.ru_inblock) * blocks_mb:.2f}",
           f"{(own.ru_oublock + kids.ru_oublock) * blocks_mb:.2f}",
           f"{100 * cpu / seconds if seconds > 0 else 0:.2f}", f"{cpu:.2f}"]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    _write(path, "\t".join(BENCHMARK_HEADER) + "\n" + "\t".join(row) + "\n")


def run_list(a):
    cmd = [a.bam2xml, "-l"] + shlex.split(a.args) + [a.bam]
    r = subprocess.run(cmd, capture_output=True, text=True)
    with open(a.log, "w") as log:
        _log(log, _command(cmd), r.stderr)
    if r.returncode != 0:
        _write(a.out, f"{STATUS_MARK}failed: {_reason(r.stderr, a.bam2xml)}\n")
    else:
        _write(a.out, r.stdout)


def _has_index(bam):
    stem = os.path.splitext(bam)[0]
    return any(os.path.exists(p) for p in
               (bam + ".bai", bam + ".csi", bam + ".crai", stem + ".bai", stem + ".csi"))


def _budget_mb(mem_mb, depth, threads):
    """-mem-budget of a piece: the job's memory less the rest of the run."""
    return max(plan.MIN_BUDGET_MB, mem_mb - plan.fixed_mb(depth, threads))


def read_theta_file(path):
    """{contig key: theta row} of a sample's theta file (theta/SAMPLE.tsv)."""
    if not path:
        return {}
    with open(path) as f:
        return {r["key"]: r for r in _table(f.read())}


def _nuvex_command(a, piece):
    """nuvex on one piece's reads (standard input), at the piece's theta where
    it has one: what its rho run and its sample curves share."""
    c = piece.contig
    cmd = [a.nuvex, "-i", "-", "-lk", os.path.abspath(a.table),
           "-start", str(piece.first), "-stop", str(piece.stop),
           "-first-stop", str(piece.last),
           "-mem-budget", str(_budget_mb(a.mem_mb, c.depth, a.threads))]
    if a.threads:
        cmd += ["-threads", str(a.threads)]
    theta = a.thetas.get(c.key, {}).get("theta", "NA")
    if theta != "NA":
        cmd += ["-theta", theta]
    return cmd


def _estimate_command(a, piece, curves):
    """nuvex -surface for one piece, writing its block curves."""
    estimate = _nuvex_command(a, piece) + ["-surface", "-curves-out", curves]
    # The model-based interval simulates the whole contig's read layout, so
    # only a contig estimated in one region gets it.
    if len(piece.contig.pieces) == 1:
        estimate += shlex.split(a.model_ci_args)
    return estimate + shlex.split(a.nuvex_args)


def _sample_seed(a, contig):
    """-seed of a contig's sample curves: the samples of every contig and
    every sample draw their own streams, and so do those of each probe of a
    test inversion (a.probe, from 1; 0 for the samples at the estimate)."""
    key = f"{a.seed}\t{a.stream}\t{contig.name}"
    if getattr(a, "probe", 0):
        key += f"\tprobe {a.probe}"
    return zlib.crc32(key.encode()) & 0x7FFFFFFF


def _sample_curves_command(a, piece, _curves):
    """nuvex -sample-curves for a contig in one piece, at the genome's rho: its
    sample curves on standard output."""
    return (_nuvex_command(a, piece) +
            ["-sample-curves", a.rho, "-ci", str(a.samples), "-seed",
             str(_sample_seed(a, piece.contig))] + shlex.split(a.nuvex_args))


def _spectrum_command(a, piece, curves):
    """nuvex-spectrum for one piece: the theta curves of its first sites."""
    return [a.spectrum, "-i", "-", "-start", str(piece.first), "-stop", str(piece.stop),
            "-first-stop", str(piece.last), "-o", curves] + shlex.split(a.spectrum_args)


def _estimate_piece(a, piece, indexed, out_dir, dtd_dir, command=_estimate_command,
                    suffix=".curves", keeps_stdout=False):
    """Runs one piece through `command` (nuvex, or nuvex-spectrum), which
    writes the file the piece keeps under `suffix` (with `keeps_stdout`, the
    file is its standard output); returns its record for the job's index."""
    c = piece.contig
    if indexed:
        name = "{" + c.name + "}" if ":" in c.name else c.name
        where = [f"{name}:{piece.first}-{piece.stop}"]
    else:
        where = ["-c", c.name]
    convert = [a.bam2xml, "-v"] + shlex.split(a.bam2xml_args) + [a.bam] + where
    curves = _temp(out_dir, suffix + ".")
    estimate = command(a, piece, curves)
    started = time.monotonic()
    with tempfile.TemporaryFile("w+") as err1, tempfile.TemporaryFile("w+") as err2:
        # The XML goes straight from the converter into nuvex, never to disk.
        p1 = _spawn(convert, stdout=subprocess.PIPE, stderr=err1)
        p2 = _spawn(estimate, stdin=p1.stdout, stdout=subprocess.PIPE, stderr=err2, cwd=dtd_dir,
                    text=True)
        p1.stdout.close()
        out2, _ = p2.communicate()
        rc1 = p1.wait()
        rc2 = p2.returncode
        _CHILDREN.clear()
        err1.seek(0)
        err2.seek(0)
        text1, text2 = err1.read(), err2.read()
    log_dir = os.path.join(a.logs, c.key)
    os.makedirs(log_dir, exist_ok=True)
    log_name = f"{piece.first}-{piece.last}" + ("" if suffix == ".curves" else suffix)
    with open(os.path.join(log_dir, log_name + ".log"), "w") as log:
        _log(log, _command(convert), text1)
        _log(log, _command(estimate), text2 + out2)
        log.write(f"== job {a.job}, {time.monotonic() - started:.1f} s\n")
    counts = re.search(r"(\d+) reads in (\d+) chromosomes", text1)
    if rc1 == 0 and counts and int(counts.group(1)) == 0:
        status = "no reads"
    elif rc1 != 0 and not (rc1 == -signal.SIGPIPE and rc2 != 0):
        status = "failed: " + _reason(text1, a.bam2xml)
    elif rc2 != 0:
        # A converter ended by a broken pipe only means nuvex stopped first.
        status = "failed: " + _reason(text2, estimate[0])
    else:
        status = "ok"
        if keeps_stdout:
            with open(curves, "w") as f:
                f.write(out2)
        os.replace(curves, os.path.join(out_dir, piece.name + suffix))
    if os.path.exists(curves):
        os.remove(curves)
    _TEMPS.discard(curves)
    record = {"key": c.key, "first": piece.first, "last": piece.last, "status": status,
              "warnings": _warnings(text1) + _warnings(text2)}
    record.update(_losses(text2))
    interval = INTERVAL.search(out2 or "")
    if status == "ok" and interval:
        record["interval"] = list(interval.groups())
    return record


def run_estimate(a, command=_estimate_command, suffix=".curves"):
    started = time.monotonic()
    a.thetas = read_theta_file(getattr(a, "theta_file", ""))
    pieces = plan.plan_jobs(a.plan).get(a.job)
    if not pieces:
        raise SystemExit(f"nuvex_jobs.py: no job {a.job} in plan {a.plan}")
    os.makedirs(a.out, exist_ok=True)
    indexed = _has_index(a.bam)
    dtd_dir = os.path.dirname(os.path.abspath(a.dtd))
    records = []
    with open(a.log, "w") as log:
        log.write(f"job {a.job} of {a.plan}: {len(pieces)} pieces, {a.threads} threads, "
                  f"{a.mem_mb} MB\n")
        for piece in pieces:
            record = _estimate_piece(a, piece, indexed, a.out, dtd_dir, command, suffix)
            records.append(record)
            log.write(f"{piece.contig.name}:{piece.first}-{piece.last}\t{record['status']}\n")
            log.flush()
        own = resource.getrusage(resource.RUSAGE_SELF)
        kids = resource.getrusage(resource.RUSAGE_CHILDREN)
        log.write(f"CPU s: programs {kids.ru_utime + kids.ru_stime:.2f}, "
                  f"this job's own work {own.ru_utime + own.ru_stime:.2f}\n")
    _write(os.path.join(a.out, PIECES_FILE), "".join(json.dumps(r) + "\n" for r in records))
    _write_benchmark(a.benchmark, started)


def _table(text):
    """Rows of a tab-separated table with a header line, as dicts."""
    lines = [l for l in text.splitlines() if l.strip() and not l.startswith("#")]
    if not lines:
        return []
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]


def _combine_contig(a, c, records):
    """The result of one estimated contig from its pieces' records."""
    result = {"key": c.key, "status": "ok", "warnings": []}
    files = []
    for p in c.pieces:
        record = records.get((p.job, c.key, p.first))
        if record is None:
            result["status"] = f"failed: piece {p.first}-{p.last} missing from job {p.job}"
            break
        for w in record.get("warnings", []):
            if w not in result["warnings"]:
                result["warnings"].append(w)
        if record["status"] == "ok":
            files.append(os.path.join(a.jobs, p.job, p.name + ".curves"))
        elif record["status"].startswith("failed"):
            result["status"] = record["status"]
            break
    log_dir = os.path.join(a.logs, c.key)
    os.makedirs(log_dir, exist_ok=True)
    with open(os.path.join(log_dir, "combine.log"), "w") as log:
        if result["status"] == "ok" and not files:
            result["status"] = "no reads"
        if result["status"] != "ok":
            _log(log, "pieces", f"status {result['status']}\n")
            return result
        runs = [("estimate", shlex.split(a.args))]
        at_lowest = False
        if a.window_args:
            runs.append(("windows", shlex.split(a.window_args)))
        for what, args in runs:
            cmd = [a.combine] + args + files
            r = subprocess.run(cmd, capture_output=True, text=True)
            _log(log, _command(cmd), r.stderr + r.stdout)
            for w in _warnings(r.stderr):
                if w not in result["warnings"]:
                    result["warnings"].append(w)
            rows = _table(r.stdout) if r.returncode == 0 else []
            if r.returncode != 0 or not rows:
                return {"key": c.key, "status": "failed: " + _reason(r.stderr, a.combine),
                        "warnings": result["warnings"]}
            if what == "estimate":
                result.update({k: rows[0].get(k) for k in
                               ("theta", "rho", "ci_low", "ci_high", "pairs", "blocks")})
                # The contig's summed curve, not a piece's, decides the bound.
                at_lowest = any(LOWEST_RHO in w for w in _warnings(r.stderr))
            else:
                result["windows"] = rows
    _take_interval(a, c, records, result)
    status, warnings = _loss_status([records[(p.job, c.key, p.first)] for p in c.pieces])
    if status == "ok" and at_lowest:
        status = f"{plan.BOUND}: the likelihood is highest at the grid's lowest rho"
    result["status"] = status
    result["warnings"] += warnings
    return result


def _take_interval(a, c, records, result):
    """The contig's interval and the method that made it: the model-based one
    of its region's nuvex run when asked for (a contig in one region), else
    nuvex-combine's block bootstrap."""
    if a.ci_method == plan.CI_MODEL and result.get("ci_low") not in (None, "NA"):
        interval = (records[(c.pieces[0].job, c.key, c.pieces[0].first)].get("interval")
                    if len(c.pieces) == 1 else None)
        if interval is not None:
            result["ci_low"], result["ci_high"], result["ci_method"] = interval
            # What nuvex-combine said of its bootstrap is not about this interval.
            result["warnings"] = _without_bootstrap_notes(result["warnings"])
            return
        why = ("nuvex printed none" if len(c.pieces) == 1 else
               "it needs the contig in one region (it is longer than region_length or its pairs "
               "exceed max_job_mem_mb)")
        result["warnings"].append(f"workflow: no model-based interval: {why}; the interval is "
                                  "the block bootstrap's")
    if result.get("ci_low") not in (None, "NA"):
        result["ci_method"] = plan.CI_BLOCK


def _piece_records(contigs, folder):
    """{(job, contig key, first): record} of the job folders of a plan."""
    records = {}
    for job in dict.fromkeys(p.job for c in contigs for p in c.pieces):
        with open(os.path.join(folder, job, PIECES_FILE)) as f:
            for line in f:
                r = json.loads(line)
                records[(job, r["key"], r["first"])] = r
    return records


def _piece_files(c, records, folder, suffix):
    """The files of a contig's pieces that ran; None when a piece failed or
    is missing."""
    files = []
    for p in c.pieces:
        record = records.get((p.job, c.key, p.first))
        if record is None or record["status"].startswith("failed"):
            return None
        if record["status"] == "ok":
            files.append(os.path.join(folder, p.job, p.name + suffix))
    return files


GENOME_COLUMNS = ("theta", "theta_low", "theta_high", "rho", "ci_low", "ci_high",
                  "rho_per_theta", "rpt_low", "rpt_high", "pairs", "sites", "blocks")


def _genome_estimate(a, members, log, title):
    """nuvex-genome over `members` ([(contig name, file), ...]): the row as a
    dict with its replicates' rho, the warnings and a status."""
    reps = _temp(os.path.dirname(os.path.abspath(a.out)), ".replicates.")
    cmd = [a.genome] + shlex.split(a.genome_args) + ["-stream", str(a.stream),
                                                   "-replicates", reps, "-"]
    listing = "".join(f"{name}\t{path}\n" for name, path in members)
    r = subprocess.run(cmd, input=listing, capture_output=True, text=True)
    _log(log, f"{title}: {_command(cmd)}", listing + r.stderr + r.stdout)
    rows = _table(r.stdout) if r.returncode == 0 else []
    result = {"warnings": _warnings(r.stderr)}
    if not rows:
        result["status"] = "failed: " + _reason(r.stderr, a.genome)
    else:
        result.update({k: rows[0].get(k) for k in GENOME_COLUMNS})
        result["status"] = "ok"
        if any(LOWEST_RHO in w for w in result["warnings"]):
            result["status"] = f"{plan.BOUND}: the likelihood is highest at the grid's lowest rho"
        if os.path.exists(reps):
            result["replicates"] = genomes.read_replicates(reps)
    if os.path.exists(reps):
        os.remove(reps)
    _TEMPS.discard(reps)
    return result


def _without_bootstrap_notes(warnings):
    """The warnings less what nuvex-combine or nuvex-genome said of a
    bootstrap interval, for a row whose interval is another one."""
    return [w for w in warnings if "bootstrap interval" not in w]


def _scale_interval(row, theta):
    """rpt_low and rpt_high of `row`: its interval divided by theta."""
    row["rpt_low"] = _scaled(row.get("ci_low"), theta)
    row["rpt_high"] = _scaled(row.get("ci_high"), theta)


def _scaled(value, theta):
    """value / theta as text, or None where either is not a number."""
    try:
        v, t = float(value), float(theta)
    except (TypeError, ValueError):
        return None
    if t <= 0 or v != v or t != t:
        return None
    return f"{v / t:.6g}"


def run_combine(a):
    started = time.monotonic()
    contigs = plan.read_plan(a.plan)
    records = _piece_records(contigs, a.jobs)
    spectra = _piece_records(contigs, a.spectra) if a.spectra else {}
    bins = genomes.read_bins_file(a.bins) if a.bins else {}
    thetas = read_theta_file(a.theta_file)
    results = []
    by_genome = {}
    os.makedirs(os.path.join(a.logs, "genomes"), exist_ok=True)
    for c in contigs:
        if c.status != "ok":
            continue
        result = _combine_contig(a, c, records)
        results.append(result)
        if not plan.has_estimate(result["status"]):
            continue
        rho_files = _piece_files(c, records, a.jobs, ".curves") or []
        theta_files = (_piece_files(c, spectra, a.spectra, ".theta") or []) if a.spectra else []
        files = [(c.name, f) for f in rho_files + theta_files]
        row = thetas.get(c.key)
        if row is not None and row.get("theta", "NA") == "NA":
            result["warnings"].append(f"workflow: theta not estimated ({row.get('status')}); rho "
                                      f"uses the table's theta")
        if c.name in bins:
            by_genome.setdefault(bins[c.name], []).extend(files)
            continue
        with open(os.path.join(a.logs, c.key, "combine.log"), "a") as log:
            est = _genome_estimate(a, files, log, "theta and rho/theta")
        for k in ("theta_low", "theta_high", "rho_per_theta", "rpt_low", "rpt_high"):
            result[k] = est.get(k)
        if (result.get("ci_method") or "").startswith(plan.CI_MODEL):
            # rho/theta of a model-based interval: at the theta the samples were simulated at.
            _scale_interval(result, est.get("theta"))
        if est["status"].startswith("failed"):
            result["warnings"].append("workflow: rho/theta: " + est["status"])
        if a.spectra:
            result["theta"] = est.get("theta")
        result["replicates"] = est.get("replicates")
    genome_results = {}
    for genome, files in by_genome.items():
        key = re.sub(r"[^A-Za-z0-9._-]", "_", genome)
        with open(os.path.join(a.logs, "genomes", f"{key}.log"), "w") as log:
            est = _genome_estimate(a, files, log, f"genome {genome}")
        est.update({"kind": "genome", "genome": genome})
        if est.get("ci_low") not in (None, "NA"):
            est["ci_method"] = plan.CI_BLOCK
        genome_results[genome] = est
    # A contig of a genome: rho at the genome's theta; rho/theta with that theta fixed.
    for result in results:
        name = next(c.name for c in contigs if c.key == result["key"])
        genome = genome_results.get(bins.get(name))
        if genome is None or not plan.has_estimate(result["status"]):
            continue
        for k in ("theta", "theta_low", "theta_high"):
            result[k] = genome.get(k)
        result["rho_per_theta"] = _scaled(result.get("rho"), genome.get("theta"))
        _scale_interval(result, genome.get("theta"))
    lines = [json.dumps(r) + "\n" for r in results + list(genome_results.values())]
    _write(a.out, "".join(lines))
    _write_benchmark(a.benchmark, started)


def _genome_members(contigs, results, bins):
    """{genome: [plan contig, ...]} of the contigs with an estimate, in plan order."""
    estimated = {r["key"] for r in results
                 if r.get("kind") != "genome" and plan.has_estimate(r.get("status", ""))}
    members = {}
    for c in contigs:
        if c.key in estimated and c.name in bins:
            members.setdefault(bins[c.name], []).append(c)
    return members


def _genome_samples(a, rho, members, indexed, dtd_dir, log, title, nuvex_genome_args):
    """Each contig's sample curves at `rho` (nuvex -sample-curves) summed by
    nuvex-genome -sample-curves with `nuvex_genome_args`: its row, or a reason
    why there is none."""
    a.rho = rho
    with _Deferred():
        out_dir = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(a.out)), prefix=".samples.")
        _TEMPS.add(out_dir)
    try:
        listing = []
        for c in members:
            record = _estimate_piece(a, c.pieces[0], indexed, out_dir, dtd_dir,
                                     _sample_curves_command, ".samples", keeps_stdout=True)
            if record["status"] != "ok":
                return f"the sample curves of {c.name}: {record['status']}"
            listing.append(f"{c.name}\t{os.path.join(out_dir, c.pieces[0].name + '.samples')}\n")
        cmd = [a.genome, "-sample-curves", "-"] + nuvex_genome_args
        r = subprocess.run(cmd, input="".join(listing), capture_output=True, text=True)
        _log(log, f"{title}: {_command(cmd)}", "".join(listing) + r.stderr + r.stdout)
        rows = _table(r.stdout) if r.returncode == 0 else []
        if not rows:
            return "failed: " + _reason(r.stderr, a.genome)
        return rows[0]
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)
        _TEMPS.discard(out_dir)


def _genome_model_interval(a, row, members, indexed, dtd_dir, log):
    """The model-based interval of one genome row: (ci_low, ci_high, ci_method),
    or a reason why there is none. At the grid's lower end the interval is
    found by test inversion over the grid, as nuvex finds a contig's."""
    if any(len(c.pieces) != 1 for c in members):
        return ("it needs every contig in one region (a contig is longer than region_length or "
                "its pairs exceed max_job_mem_mb)")
    status = row.get("status", "")
    estimate = genomes.finite(row.get("rho"))
    # At the grid's lower end the estimate may be 0.
    at_edge = status.startswith(plan.BOUND) and estimate is not None and estimate >= 0
    if not members or not (at_edge or (plan.has_estimate(status) and
                                       estimate is not None and estimate > 0)):
        return "it has no finite estimate"
    title = f"genome {row['genome']}"
    if not at_edge:
        a.probe = 0
        got = _genome_samples(a, row["rho"], members, indexed, dtd_dir, log, title, [])
        if isinstance(got, str):
            return got
        return got["ci_low"], got["ci_high"], plan.CI_MODEL
    failure = []

    def accepts(i):
        # Probe i draws the streams of probe i + 1, as a contig's own inversion does.
        if failure:
            return False
        a.probe = i + 1
        probe_rho = repr(genomes.GRID_RHOS[i])
        got = _genome_samples(a, probe_rho, members, indexed, dtd_dir, log,
                              f"{title}, probe at {probe_rho}", ["-at-most", row["rho"]])
        if isinstance(got, str):
            failure.append(got)
            return False
        return got.get("accepted") == "yes"

    low, high = genomes.invert_over_grid(accepts)
    if failure:
        return failure[0]
    return f"{low:.6g}", f"{high:.6g}", plan.CI_MODEL + "-inversion"


def run_genome_model(a):
    """The model-based interval of each genome of a sample: its contigs'
    sample curves at the genome's estimate (nuvex -sample-curves), summed by
    nuvex-genome -sample-curves. Writes the combine step's results with the
    genome rows' intervals replaced; a genome without one keeps the block
    bootstrap's, with a warning saying why."""
    started = time.monotonic()
    contigs = plan.read_plan(a.plan)
    with open(a.results) as f:
        results = [json.loads(line) for line in f if line.strip()]
    bins = genomes.read_bins_file(a.bins) if a.bins else {}
    members = _genome_members(contigs, results, bins)
    a.thetas = read_theta_file(a.theta_file)
    a.job = "genome-model"
    indexed = _has_index(a.bam)
    dtd_dir = os.path.dirname(os.path.abspath(a.dtd))
    os.makedirs(os.path.join(a.logs, "genomes"), exist_ok=True)
    for row in results:
        if row.get("kind") != "genome" or row.get("ci_low") in (None, "NA"):
            continue
        key = re.sub(r"[^A-Za-z0-9._-]", "_", row["genome"])
        with open(os.path.join(a.logs, "genomes", f"{key}.model.log"), "w") as log:
            got = _genome_model_interval(a, row, members.get(row["genome"], []), indexed,
                                         dtd_dir, log)
        if isinstance(got, str):
            row.setdefault("warnings", []).append(
                f"workflow: no model-based interval for genome {row['genome']}: {got}; the "
                "interval is the block bootstrap's")
            continue
        row["ci_low"], row["ci_high"], row["ci_method"] = got
        # What nuvex-genome said of its bootstrap is not about this interval.
        row["warnings"] = _without_bootstrap_notes(row.get("warnings", []))
        # rho/theta of a model-based interval: at the theta the samples were simulated at.
        _scale_interval(row, row.get("theta"))
    _write(a.out, "".join(json.dumps(r) + "\n" for r in results))
    _write_benchmark(a.benchmark, started)


def run_theta(a):
    """The theta of each genome (over its contigs' theta curves) and of each
    contig in no genome, for the sample's rho jobs: theta/SAMPLE.tsv."""
    contigs = plan.read_plan(a.plan)
    records = _piece_records(contigs, a.spectra)
    bins = genomes.read_bins_file(a.bins) if a.bins else {}
    groups = {}
    failed = {}
    for c in contigs:
        if c.status != "ok":
            continue
        group = bins.get(c.name, "\0" + c.key)
        files = _piece_files(c, records, a.spectra, ".theta")
        groups.setdefault(group, [])
        if files is None:
            failed[c.key] = "a piece failed"
        else:
            groups[group] += [(c.name, f) for f in files]
    estimates = {}
    os.makedirs(a.logs, exist_ok=True)
    with open(os.path.join(a.logs, "theta.log"), "w") as log:
        for group, files in groups.items():
            if not files:
                estimates[group] = {"status": "no theta curves"}
                continue
            title = "contig " + group[1:] if group.startswith("\0") else "genome " + group
            est = _genome_estimate(a, files, log, title)
            theta = est.get("theta")
            if est["status"].startswith("failed") or genomes.positive(theta) is None:
                est["theta"] = None
                if not est["status"].startswith("failed"):
                    est["status"] = f"theta {theta} outside the grid"
            estimates[group] = est
    rows = []
    for c in contigs:
        if c.status != "ok":
            continue
        group = bins.get(c.name, "\0" + c.key)
        est = estimates.get(group, {})
        status = failed.get(c.key) or est.get("status", "no theta curves")
        rows.append([c.key, group.lstrip("\0"), est.get("theta") or "NA",
                     est.get("theta_low") or "NA", est.get("theta_high") or "NA", status])
    text = "key\tgroup\ttheta\ttheta_low\ttheta_high\tstatus\n"
    _write(a.out, text + "".join("\t".join(map(str, r)) + "\n" for r in rows))


def main(argv):
    p = argparse.ArgumentParser(prog="nuvex_jobs.py")
    sub = p.add_subparsers(dest="job_kind", required=True)
    s = sub.add_parser("list")
    s.add_argument("--bam2xml", required=True)
    s.add_argument("--args", default="")
    s.add_argument("--out", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("bam")
    s = sub.add_parser("estimate")
    for opt in ("--plan", "--job", "--bam2xml", "--nuvex", "--bam", "--table", "--dtd", "--out",
                "--logs", "--log"):
        s.add_argument(opt, required=True)
    s.add_argument("--threads", type=int, default=0, help="nuvex -threads; 0: not given")
    s.add_argument("--mem-mb", type=int, required=True)
    s.add_argument("--bam2xml-args", default="")
    s.add_argument("--nuvex-args", default="")
    s.add_argument("--benchmark", default="")
    s.add_argument("--theta-file", default="", help="theta/SAMPLE.tsv: each contig's theta")
    s.add_argument("--model-ci-args", default="",
                   help="nuvex options of the model-based interval of a contig in one region")
    s = sub.add_parser("spectrum")
    for opt in ("--plan", "--job", "--bam2xml", "--spectrum", "--bam", "--dtd", "--out",
                "--logs", "--log"):
        s.add_argument(opt, required=True)
    s.add_argument("--bam2xml-args", default="")
    s.add_argument("--spectrum-args", default="")
    s.add_argument("--benchmark", default="")
    s = sub.add_parser("theta")
    for opt in ("--plan", "--spectra", "--genome", "--out", "--logs"):
        s.add_argument(opt, required=True)
    s.add_argument("--bins", default="")
    s.add_argument("--genome-args", default="")
    s.add_argument("--stream", type=int, default=0)
    s = sub.add_parser("genome-model")
    for opt in ("--plan", "--results", "--bam2xml", "--nuvex", "--genome", "--bam", "--table",
                "--dtd", "--bins", "--out", "--logs"):
        s.add_argument(opt, required=True)
    s.add_argument("--threads", type=int, default=0, help="nuvex -threads; 0: not given")
    s.add_argument("--mem-mb", type=int, required=True)
    s.add_argument("--samples", type=int, required=True, help="config key model_samples")
    s.add_argument("--seed", type=int, default=0)
    s.add_argument("--stream", type=int, default=0)
    s.add_argument("--bam2xml-args", default="")
    s.add_argument("--nuvex-args", default="")
    s.add_argument("--theta-file", default="")
    s.add_argument("--benchmark", default="")
    s = sub.add_parser("combine")
    for opt in ("--plan", "--jobs", "--combine", "--genome", "--out", "--logs"):
        s.add_argument(opt, required=True)
    s.add_argument("--args", default="")
    s.add_argument("--window-args", default="")
    s.add_argument("--genome-args", default="")
    s.add_argument("--stream", type=int, default=0)
    s.add_argument("--spectra", default="", help="the sample's spectrum job folders")
    s.add_argument("--ci-method", default="block", help="config key ci_method")
    s.add_argument("--theta-file", default="")
    s.add_argument("--bins", default="")
    s.add_argument("--benchmark", default="")
    a = p.parse_args(argv)
    if a.job_kind == "spectrum":
        a.threads, a.mem_mb, a.theta_file, a.model_ci_args = 0, 0, "", ""
    run = {"list": run_list, "estimate": run_estimate, "combine": run_combine,
           "spectrum": lambda a: run_estimate(a, _spectrum_command, ".theta"),
           "theta": run_theta, "genome-model": run_genome_model}[a.job_kind]
    _guarded(lambda: run(a))


if __name__ == "__main__":
    main(sys.argv[1:])
