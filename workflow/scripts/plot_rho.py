"""Plot of the whole-metagenome workflow: rho with its interval per contig and
sample (top), and rho per window along the longest contigs (one panel each,
when the window table is given). Writes the same figure as PNG and PDF with
matplotlib's Agg backend.
"""

import argparse
import csv
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def _number(text):
    """A finite number, or None for NA, inf and anything else."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


def _rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def main():
    p = argparse.ArgumentParser(prog="plot_rho.py")
    p.add_argument("--table", required=True)
    p.add_argument("--windows", default="")
    p.add_argument("--contigs", type=int, default=4)
    p.add_argument("--png", required=True)
    p.add_argument("--pdf", required=True)
    a = p.parse_args()

    rows = [r for r in _rows(a.table) if r["status"] == "ok" and _number(r["rho"]) is not None]
    samples = list(dict.fromkeys(r["sample"] for r in _rows(a.table)))
    contigs = list(dict.fromkeys(r["contig"] for r in rows))
    windows = _rows(a.windows) if a.windows else []
    lengths = {}
    for r in rows:
        lengths[r["contig"]] = max(lengths.get(r["contig"], 0), int(r["length"]))
    longest = sorted((c for c in lengths if any(w["contig"] == c for w in windows)),
                     key=lambda c: -lengths[c])[: a.contigs]

    panels = 1 + len(longest)
    fig, axes = plt.subplots(panels, 1, figsize=(max(6.0, 0.5 * len(contigs) + 3.0), 3.2 * panels),
                             squeeze=False)
    ax = axes[0][0]
    width = 0.8 / max(1, len(samples))
    for k, sample in enumerate(samples):
        xs, ys, lo, hi = [], [], [], []
        for r in rows:
            if r["sample"] != sample:
                continue
            rho = _number(r["rho"])
            low, high = _number(r["ci_low"]), _number(r["ci_high"])
            xs.append(contigs.index(r["contig"]) - 0.4 + width * (k + 0.5))
            ys.append(rho)
            # A percentile interval need not hold the refined estimate.
            lo.append(max(0.0, rho - low) if low is not None else 0.0)
            hi.append(max(0.0, high - rho) if high is not None else 0.0)
        if xs:
            ax.errorbar(xs, ys, yerr=[lo, hi], fmt="o", capsize=3, label=sample)
    ax.set_xticks(range(len(contigs)))
    ax.set_xticklabels(contigs, rotation=45 if len(contigs) > 6 else 0, ha="right" if len(contigs) > 6 else "center")
    ax.set_xlim(-0.6, max(len(contigs), 1) - 0.4)
    ax.set_ylabel("rho per position")
    ax.set_title("rho per contig (95% bootstrap interval)")
    if rows:
        ax.legend(title="sample", fontsize="small")
    else:
        ax.text(0.5, 0.5, "no contig estimated", transform=ax.transAxes, ha="center")

    for panel, contig in enumerate(longest, start=1):
        wax = axes[panel][0]
        for sample in samples:
            ws = [w for w in windows if w["sample"] == sample and w["contig"] == contig
                  and _number(w["rho"]) is not None]
            if not ws:
                continue
            mids = [(int(w["start"]) + int(w["end"])) / 2 for w in ws]
            line = wax.plot(mids, [_number(w["rho"]) for w in ws], marker=".", label=sample)[0]
            lo = [_number(w.get("ci_low")) for w in ws]
            hi = [_number(w.get("ci_high")) for w in ws]
            if all(v is not None for v in lo + hi):
                wax.fill_between(mids, lo, hi, color=line.get_color(), alpha=0.2)
        wax.set_title(f"{contig}: rho per window")
        wax.set_xlabel("position")
        wax.set_ylabel("rho per position")
        wax.legend(title="sample", fontsize="small")

    fig.tight_layout()
    fig.savefig(a.png, dpi=100)
    fig.savefig(a.pdf)


if __name__ == "__main__":
    main()
