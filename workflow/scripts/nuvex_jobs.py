"""The jobs of the whole-metagenome workflow, run by its rules.

  list     nuvex-bam2xml -l of one sample into its contig listing
  region   nuvex-bam2xml | nuvex -surface over one region of a contig, writing
           the region's per-block likelihood curves
  combine  nuvex-combine over the curves of a contig's regions: the contig's
           estimate, interval and window table, as JSON

A job never fails on bad data: it writes why into its output (a line starting
with "#workflow-status" or a "status" field) and keeps the programs' messages
in its log, so that one bad contig never stops the others. Python standard
library only.
"""

import argparse
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile

STATUS_MARK = "#workflow-status\t"


def _reason(stderr_text, program):
    """The last message line of a failed program, as one line."""
    lines = [l.strip() for l in stderr_text.splitlines() if l.strip()]
    if not lines:
        return f"{os.path.basename(program)} failed without a message"
    return re.sub(r"\s+", " ", lines[-1])


def _write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def _log(log, title, text):
    log.write(f"== {title}\n{text}")
    if text and not text.endswith("\n"):
        log.write("\n")


def run_list(a):
    cmd = [a.bam2xml, "-l"] + shlex.split(a.args) + [a.bam]
    r = subprocess.run(cmd, capture_output=True, text=True)
    with open(a.log, "w") as log:
        _log(log, " ".join(shlex.quote(c) for c in cmd), r.stderr)
    if r.returncode != 0:
        _write(a.out, f"{STATUS_MARK}failed: {_reason(r.stderr, a.bam2xml)}\n")
    else:
        _write(a.out, r.stdout)


def _has_index(bam):
    stem = os.path.splitext(bam)[0]
    return any(os.path.exists(p) for p in
               (bam + ".bai", bam + ".csi", bam + ".crai", stem + ".bai", stem + ".csi"))


def run_region(a):
    if _has_index(a.bam):
        name = "{" + a.contig + "}" if ":" in a.contig else a.contig
        where = [f"{name}:{a.first}-{a.stop}"]
    else:
        where = ["-c", a.contig]
    convert = [a.bam2xml, "-v"] + shlex.split(a.bam2xml_args) + [a.bam] + where
    out_dir = os.path.dirname(os.path.abspath(a.out))
    curves = tempfile.NamedTemporaryFile(dir=out_dir, prefix=".curves.", delete=False).name
    estimate = [a.nuvex, "-i", "-", "-lk", os.path.abspath(a.table), "-surface",
                "-start", str(a.first), "-stop", str(a.stop), "-first-stop", str(a.first_stop),
                "-curves-out", curves] + shlex.split(a.nuvex_args)
    with tempfile.TemporaryFile("w+") as err1, tempfile.TemporaryFile("w+") as err2:
        # The XML goes straight from the converter into nuvex, never to disk.
        p1 = subprocess.Popen(convert, stdout=subprocess.PIPE, stderr=err1)
        p2 = subprocess.Popen(estimate, stdin=p1.stdout, stdout=subprocess.PIPE, stderr=err2,
                              cwd=os.path.dirname(os.path.abspath(a.dtd)), text=True)
        p1.stdout.close()
        out2, _ = p2.communicate()
        rc1 = p1.wait()
        rc2 = p2.returncode
        err1.seek(0)
        err2.seek(0)
        text1, text2 = err1.read(), err2.read()
    with open(a.log, "w") as log:
        _log(log, " ".join(shlex.quote(c) for c in convert), text1)
        _log(log, " ".join(shlex.quote(c) for c in estimate), text2 + out2)
    counts = re.search(r"(\d+) reads in (\d+) chromosomes", text1)
    if rc1 == 0 and counts and int(counts.group(1)) == 0:
        status = "no reads"
    elif rc1 != 0 and not (rc1 == -signal.SIGPIPE and rc2 != 0):
        status = "failed: " + _reason(text1, a.bam2xml)
    elif rc2 != 0:
        # A converter ended by a broken pipe only means nuvex stopped first.
        status = "failed: " + _reason(text2, a.nuvex)
    else:
        os.replace(curves, a.out)
        return
    if os.path.exists(curves):
        os.remove(curves)
    _write(a.out, f"{STATUS_MARK}{status}\n")


def _status_of(path):
    with open(path) as f:
        first = f.readline()
    return first[len(STATUS_MARK):].strip() if first.startswith(STATUS_MARK) else None


def _table(text):
    """Rows of a tab-separated table with a header line, as dicts."""
    lines = [l for l in text.splitlines() if l.strip() and not l.startswith("#")]
    if not lines:
        return []
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]


def run_combine(a):
    result = {"status": "ok"}
    files = []
    for path in a.curves:
        status = _status_of(path)
        if status is None:
            files.append(path)
        elif status.startswith("failed"):
            result["status"] = status
            break
    log = open(a.log, "w")
    with log:
        if result["status"] == "ok" and not files:
            result["status"] = "no reads"
        if result["status"] == "ok":
            runs = [("estimate", shlex.split(a.args))]
            if a.window_args:
                runs.append(("windows", shlex.split(a.window_args)))
            for what, args in runs:
                cmd = [a.combine] + args + files
                r = subprocess.run(cmd, capture_output=True, text=True)
                _log(log, " ".join(shlex.quote(c) for c in cmd), r.stderr + r.stdout)
                rows = _table(r.stdout) if r.returncode == 0 else []
                if r.returncode != 0 or not rows:
                    result = {"status": "failed: " + _reason(r.stderr, a.combine)}
                    break
                if what == "estimate":
                    result.update({k: rows[0].get(k) for k in
                                   ("theta", "rho", "ci_low", "ci_high", "pairs", "blocks")})
                else:
                    result["windows"] = rows
        else:
            _log(log, "regions", f"status {result['status']}\n")
    _write(a.out, json.dumps(result, indent=1) + "\n")


def main(argv):
    p = argparse.ArgumentParser(prog="nuvex_jobs.py")
    sub = p.add_subparsers(dest="job", required=True)
    s = sub.add_parser("list")
    s.add_argument("--bam2xml", required=True)
    s.add_argument("--args", default="")
    s.add_argument("--out", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("bam")
    s = sub.add_parser("region")
    for opt in ("--bam2xml", "--nuvex", "--bam", "--contig", "--table", "--dtd", "--out", "--log"):
        s.add_argument(opt, required=True)
    for opt in ("--first", "--first-stop", "--stop"):
        s.add_argument(opt, required=True, type=int)
    s.add_argument("--bam2xml-args", default="")
    s.add_argument("--nuvex-args", default="")
    s = sub.add_parser("combine")
    s.add_argument("--combine", required=True)
    s.add_argument("--args", default="")
    s.add_argument("--window-args", default="")
    s.add_argument("--out", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("curves", nargs="+")
    a = p.parse_args(argv)
    {"list": run_list, "region": run_region, "combine": run_combine}[a.job](a)


if __name__ == "__main__":
    main(sys.argv[1:])
