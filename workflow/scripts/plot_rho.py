"""Plot of the whole-metagenome workflow, as PNG and PDF (matplotlib, Agg):

  - rho with its 95% interval per sample for the longest estimated contigs
    (at most --contigs of them, so that the labels stay readable);
  - rho against contig length for every estimated contig (one point each,
    so that the panel has the same size for ten contigs or ten thousand);
  - rho per window along the longest contigs (one panel each, when the
    window table is given).

rho is drawn on a log axis. The figure's size is bounded whatever the number
of contigs, and the plot never fails the run: when drawing fails, the files
hold a figure that says why, and the reason goes to the log.
"""

import argparse
import csv
import sys
import traceback

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import nuvex_genomes  # noqa: E402

# Widest figure in inches (at 100 dpi: 2400 pixels), whatever the contigs.
MAX_WIDTH = 24.0
# Inches per contig in the per-contig panel.
CONTIG_WIDTH = 0.4


_number = nuvex_genomes.finite


def _rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def _positive(value):
    return value is not None and value > 0


def _contig_panel(ax, rows, samples, chosen, total):
    """rho and its interval per sample for the chosen contigs."""
    index = {c: i for i, c in enumerate(chosen)}
    values = [v for r in rows if r["contig"] in index
              for v in (_number(r["rho"]), _number(r["ci_low"]), _number(r["ci_high"]))
              if _positive(v)]
    floor = min(values) / 2 if values else 1e-4
    top = max(values) * 2 if values else 1.0
    width = 0.8 / max(1, len(samples))
    for k, sample in enumerate(samples):
        xs, ys, lo, hi, tops = [], [], [], [], []
        for r in rows:
            if r["sample"] != sample or r["contig"] not in index:
                continue
            rho = _number(r["rho"])
            if not _positive(rho):
                continue
            low, high = _number(r["ci_low"]), _number(r["ci_high"])
            xs.append(index[r["contig"]] - 0.4 + width * (k + 0.5))
            ys.append(rho)
            # A percentile interval need not hold the refined estimate; on a
            # log axis a lower end of 0 is drawn at the panel's floor.
            lo.append(max(0.0, rho - (low if _positive(low) else floor)) if low is not None else 0.0)
            if r["ci_high"] == "inf":
                high = top
                tops.append(xs[-1])
            hi.append(max(0.0, high - rho) if high is not None else 0.0)
        if xs:
            bars = ax.errorbar(xs, ys, yerr=[lo, hi], fmt="o", capsize=3, label=sample)
            # An unbounded interval reaches the top of the panel, marked by a caret.
            ax.plot(tops, [top] * len(tops), "^", color=bars[0].get_color())
    ax.set_yscale("log")
    ax.set_ylim(floor, top * 1.5)
    ax.set_xticks(range(len(chosen)))
    slanted = len(chosen) > 6
    ax.set_xticklabels(chosen, rotation=45 if slanted else 0, ha="right" if slanted else "center",
                       fontsize="small")
    ax.set_xlim(-0.6, max(len(chosen), 1) - 0.4)
    ax.set_ylabel("rho per position")
    what = f"of the {len(chosen)} longest of {total} contigs" if len(chosen) < total else "per contig"
    ax.set_title(f"rho {what} (95% bootstrap interval)")
    if chosen:
        ax.legend(title="sample", fontsize="small")
    else:
        ax.text(0.5, 0.5, "no contig estimated", transform=ax.transAxes, ha="center")


def _all_panel(ax, rows, samples):
    """rho against contig length, every estimated contig."""
    for sample in samples:
        points = [(int(r["length"]), _number(r["rho"])) for r in rows if r["sample"] == sample]
        points = [p for p in points if _positive(p[1])]
        if points:
            ax.scatter([p[0] for p in points], [p[1] for p in points], s=6, alpha=0.5,
                       label=sample, rasterized=len(points) > 2000)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("contig length")
    ax.set_ylabel("rho per position")
    ax.set_title(f"rho of all {len(rows)} estimates by contig length")


def _window_panel(ax, windows, samples, contig):
    for sample in samples:
        ws = [w for w in windows if w["sample"] == sample and w["contig"] == contig
              and _positive(_number(w["rho"]))]
        if not ws:
            continue
        mids = [(int(w["start"]) + int(w["end"])) / 2 for w in ws]
        line = ax.plot(mids, [_number(w["rho"]) for w in ws], marker=".", label=sample)[0]
        lo = [_number(w.get("ci_low")) for w in ws]
        hi = [_number(w.get("ci_high")) for w in ws]
        if all(_positive(v) for v in lo + hi):
            ax.fill_between(mids, lo, hi, color=line.get_color(), alpha=0.2)
    ax.set_yscale("log")
    ax.set_title(f"{contig}: rho per window")
    ax.set_xlabel("position")
    ax.set_ylabel("rho per position")
    ax.legend(title="sample", fontsize="small")


def draw(a):
    table = _rows(a.table)
    rows = [r for r in table if r["status"] == "ok" and _positive(_number(r["rho"]))]
    samples = list(dict.fromkeys(r["sample"] for r in table))
    lengths = {}
    for r in rows:
        lengths[r["contig"]] = max(lengths.get(r["contig"], 0), int(r["length"]))
    by_length = sorted(lengths, key=lambda c: (-lengths[c], c))
    chosen = by_length[: a.contigs]
    windows = _rows(a.windows) if a.windows else []
    windowed = {w["contig"] for w in windows}
    longest = [c for c in by_length if c in windowed][: a.window_contigs]

    panels = 2 + len(longest)
    width = min(MAX_WIDTH, max(6.0, CONTIG_WIDTH * len(chosen) + 3.0))
    fig, axes = plt.subplots(panels, 1, figsize=(width, 3.4 * panels), squeeze=False)
    _contig_panel(axes[0][0], rows, samples, chosen, len(lengths))
    _all_panel(axes[1][0], rows, samples)
    for panel, contig in enumerate(longest, start=2):
        _window_panel(axes[panel][0], windows, samples, contig)
    fig.tight_layout()
    fig.savefig(a.png, dpi=100)
    fig.savefig(a.pdf)
    plt.close(fig)


def draw_failure(a, reason, what="The plot failed (see logs/plot.log)"):
    """A figure that says the plot failed, and why."""
    plt.close("all")
    fig = plt.figure(figsize=(8, 2))
    fig.text(0.02, 0.5, what + ":\n" + reason[:300], va="center", fontsize="small", wrap=True)
    fig.savefig(a.png, dpi=100)
    fig.savefig(a.pdf)
    plt.close(fig)


def run_plot(a, draw_figure, what="The plot failed (see logs/plot.log)"):
    """Draws with `draw_figure(a)`; when that fails, the files say why (with
    `what` first) and the reason goes to the log: the plot never fails the run."""
    log = open(a.log, "w") if a.log else sys.stderr
    try:
        draw_figure(a)
    except Exception as e:  # the plot is an extra; it never fails the run
        log.write(traceback.format_exc())
        draw_failure(a, f"{type(e).__name__}: {e}", what)
    if log is not sys.stderr:
        log.close()


def main():
    p = argparse.ArgumentParser(prog="plot_rho.py")
    p.add_argument("--table", required=True)
    p.add_argument("--windows", default="")
    p.add_argument("--contigs", type=int, default=40)
    p.add_argument("--window-contigs", type=int, default=4)
    p.add_argument("--png", required=True)
    p.add_argument("--pdf", required=True)
    p.add_argument("--log", default="")
    run_plot(p.parse_args(), draw)


if __name__ == "__main__":
    main()
