"""Genome plot of the whole-metagenome workflow, as PNG and PDF (matplotlib,
Agg): one row per genome, two panels side by side - rho and rho/theta, each
with its 95% bootstrap interval - and one mark per sample within the row.

Both axes are logarithmic. The genomes are those of genomes.tsv with an
estimate, ordered by name (genome2 before genome10), at most --genomes of them (the ones with the most
pairs); the figure's height grows with the genomes (a quarter inch each, at
most 60 inches) and the samples share each row, offset a little and told
apart by colour, so that 50 genomes x 10 samples stay readable. The plot
never fails the run: when drawing fails, the files hold a figure that says
why, and the reason goes to the log.
"""

import argparse
import csv
import re

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import nuvex_genomes  # noqa: E402
import nuvex_plan  # noqa: E402
from plot_rho import run_plot  # noqa: E402

# Inches per genome row, and the tallest figure.
ROW_HEIGHT = 0.25
MAX_HEIGHT = 60.0


_number = nuvex_genomes.positive


def _natural(name):
    """Sort key that puts genome2 before genome10."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def _rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def _panel(ax, rows, samples, genomes, column, low, high, label):
    """`column` with its interval: one row per genome, one mark per sample."""
    index = {g: i for i, g in enumerate(genomes)}
    step = 0.7 / max(1, len(samples))
    values = [v for r in rows if r["genome"] in index
              for v in (_number(r[column]), _number(r[low]), _number(r[high])) if v]
    floor = min(values) / 2 if values else 1e-4
    colours = plt.get_cmap("tab10" if len(samples) <= 10 else "tab20")
    for k, sample in enumerate(samples):
        ys, xs, lo, hi = [], [], [], []
        for r in rows:
            if r["sample"] != sample or r["genome"] not in index:
                continue
            x = _number(r[column])
            if x is None:
                continue
            a, b = _number(r[low]), _number(r[high])
            ys.append(index[r["genome"]] - 0.35 + step * (k + 0.5))
            xs.append(x)
            lo.append(max(0.0, x - (a if a else floor)))
            hi.append(max(0.0, (b if b else x) - x))
        if ys:
            ax.errorbar(xs, ys, xerr=[lo, hi], fmt="o", markersize=3, capsize=2, elinewidth=1,
                        color=colours(k % colours.N), label=sample)
    ax.set_xscale("log")
    ax.set_yticks(range(len(genomes)))
    ax.set_yticklabels(genomes, fontsize="small")
    ax.set_ylim(len(genomes) - 0.5, -0.5)
    ax.set_xlabel(label)
    ax.grid(axis="x", which="major", alpha=0.3)
    for i in range(1, len(genomes)):
        ax.axhline(i - 0.5, color="0.9", linewidth=0.5)


def draw(a):
    table = _rows(a.table)
    rows = [r for r in table if r["status"].startswith(nuvex_plan.KEPT) and _number(r["rho"])]
    samples = list(dict.fromkeys(r["sample"] for r in table))
    pairs = {}
    for r in rows:
        pairs[r["genome"]] = pairs.get(r["genome"], 0) + int(r["pairs"] or 0)
    chosen = sorted(sorted(pairs, key=lambda g: (-pairs[g], g))[: a.genomes], key=_natural)
    height = min(MAX_HEIGHT, max(3.0, ROW_HEIGHT * len(chosen) * max(1, len(samples)) ** 0.5 + 1.5))
    fig, axes = plt.subplots(1, 2, figsize=(12, height), sharey=True, squeeze=False)
    _panel(axes[0][0], rows, samples, chosen, "rho", "ci_low", "ci_high", "rho per position")
    _panel(axes[0][1], rows, samples, chosen, "rho_per_theta", "rpt_low", "rpt_high",
           "rho / theta (both per position)")
    what = f"the {len(chosen)} genomes with most pairs of {len(pairs)}" if len(chosen) < len(pairs) \
        else f"{len(chosen)} genomes"
    axes[0][0].set_title(f"rho per genome, {what} (95% bootstrap interval)", fontsize="medium")
    axes[0][1].set_title("rho / theta per genome (95% bootstrap interval)", fontsize="medium")
    if not chosen:
        axes[0][0].text(0.5, 0.5, "no genome estimated", transform=axes[0][0].transAxes,
                        ha="center")
    elif samples:
        axes[0][1].legend(title="sample", fontsize="small", loc="upper left",
                          bbox_to_anchor=(1.01, 1.0))
    fig.tight_layout()
    fig.savefig(a.png, dpi=100)
    fig.savefig(a.pdf)
    plt.close(fig)


def main():
    p = argparse.ArgumentParser(prog="plot_genomes.py")
    p.add_argument("--table", required=True)
    p.add_argument("--genomes", type=int, default=60)
    p.add_argument("--png", required=True)
    p.add_argument("--pdf", required=True)
    p.add_argument("--log", default="")
    run_plot(p.parse_args(), draw, "The genome plot failed (see logs/plot_genomes.log)")


if __name__ == "__main__":
    main()
