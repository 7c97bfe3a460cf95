"""The jobs of the whole-metagenome workflow, run by its rules.

  list      nuvex-bam2xml -l of one sample into its contig listing
  estimate  one job of a sample's plan: for each of its pieces (a region of
            first sites of a contig), nuvex-bam2xml | nuvex -surface, writing
            the piece's per-block likelihood curves into the job's folder
  combine   nuvex-combine over the curves of each estimated contig of a
            sample: the contig's estimate, interval and window table, as one
            JSON line per contig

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
import signal
import subprocess
import sys
import tempfile
import time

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
            if os.path.exists(path):
                os.remove(path)
        sys.exit(128 + e.signum)


def _temp(folder, prefix):
    """A new empty file in `folder`, removed if the job is stopped."""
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
        status = (f"most pairs lost: {total['dropped']} of {total['pairs_seen']} site pairs "
                  f"dropped as deeper than the table")
    if total["covered"] and total["left_out"] >= NOTE_POSITIONS * total["covered"]:
        share = f"{100 * total['left_out'] / total['covered']:.0f}% of covered positions"
        what = f"{share} left out as deeper than {ratio} x the median depth (max_depth_ratio)"
        if total["left_out"] >= MOST_POSITIONS * total["covered"] and status == "ok":
            status = f"most pairs lost: {what}"
        else:
            warnings.append(f"workflow: {what}")
    return status, warnings


def _write(path, text):
    tmp = _temp(os.path.dirname(os.path.abspath(path)), ".tmp.")
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)
    _TEMPS.discard(tmp)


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


def _estimate_piece(a, piece, indexed, out_dir, dtd_dir):
    """Runs one piece; returns its record for the job's index."""
    c = piece.contig
    if indexed:
        name = "{" + c.name + "}" if ":" in c.name else c.name
        where = [f"{name}:{piece.first}-{piece.stop}"]
    else:
        where = ["-c", c.name]
    convert = [a.bam2xml, "-v"] + shlex.split(a.bam2xml_args) + [a.bam] + where
    curves = _temp(out_dir, ".curves.")
    estimate = [a.nuvex, "-i", "-", "-lk", os.path.abspath(a.table), "-surface",
                "-start", str(piece.first), "-stop", str(piece.stop),
                "-first-stop", str(piece.last), "-curves-out", curves,
                "-mem-budget", str(_budget_mb(a.mem_mb, c.depth, a.threads))]
    if a.threads:
        estimate += ["-threads", str(a.threads)]
    estimate += shlex.split(a.nuvex_args)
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
    with open(os.path.join(log_dir, f"{piece.first}-{piece.last}.log"), "w") as log:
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
        status = "failed: " + _reason(text2, a.nuvex)
    else:
        status = "ok"
        os.replace(curves, os.path.join(out_dir, piece.name + ".curves"))
    if os.path.exists(curves):
        os.remove(curves)
    _TEMPS.discard(curves)
    record = {"key": c.key, "first": piece.first, "last": piece.last, "status": status,
              "warnings": _warnings(text1) + _warnings(text2)}
    record.update(_losses(text2))
    return record


def run_estimate(a):
    started = time.monotonic()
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
            record = _estimate_piece(a, piece, indexed, a.out, dtd_dir)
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
            else:
                result["windows"] = rows
    status, warnings = _loss_status([records[(p.job, c.key, p.first)] for p in c.pieces])
    if status == "ok" and any(w.startswith(LOWEST_RHO) for w in result["warnings"]):
        status = f"{plan.BOUND}: the likelihood is highest at the grid's lowest rho"
    result["status"] = status
    result["warnings"] += warnings
    return result


def run_combine(a):
    started = time.monotonic()
    contigs = plan.read_plan(a.plan)
    records = {}
    for job in dict.fromkeys(p.job for c in contigs for p in c.pieces):
        with open(os.path.join(a.jobs, job, PIECES_FILE)) as f:
            for line in f:
                r = json.loads(line)
                records[(job, r["key"], r["first"])] = r
    lines = [json.dumps(_combine_contig(a, c, records)) + "\n" for c in contigs if c.status == "ok"]
    _write(a.out, "".join(lines))
    _write_benchmark(a.benchmark, started)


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
    s = sub.add_parser("combine")
    for opt in ("--plan", "--jobs", "--combine", "--out", "--logs"):
        s.add_argument(opt, required=True)
    s.add_argument("--args", default="")
    s.add_argument("--window-args", default="")
    s.add_argument("--benchmark", default="")
    a = p.parse_args(argv)
    run = {"list": run_list, "estimate": run_estimate, "combine": run_combine}[a.job_kind]
    _guarded(lambda: run(a))


if __name__ == "__main__":
    main(sys.argv[1:])
