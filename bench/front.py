#!/usr/bin/env python3
"""The compression front: size against speed of every level, run by hand.

The corpus files (all of them, or those named with --files) are concatenated
into one input, and every selected level of each tool compresses it, side by
side in one run, the settings taken in turn within each round:
  tampxz -N and -Ne      (-T1)
  xz -N and -Ne          (-T1)
  7zz -txz -mx=N         (one thread), when 7zz is installed
Each setting's figure is the best of --runs rounds: CPU time (user + sys of
the child) and its peak resident size; its output size is the same in every
round. With --decode, the outputs of tampxz and xz at the -e levels and
plain levels are also decoded by tampxz -dc, CPU time best of the rounds.

It prints a table, then every peer point (xz, 7zz) that no tampxz setting
matches or beats in both size and speed, then the targets: -Ne against xz -N
in size and speed, -6e against xz -6 and 7zz -mx6, -9e against xz -9e, and
peak memory against xz at the same level. With --png it draws the front.
--per-file also compresses each file alone at the levels given, sizes only,
because some files' margins are thin.

usage: bench/front.py [--levels 0-9] [--kinds plain,e,xz,xze,7z]
                      [--files ctest.elf,mime.xml] [--input FILE ...]
                      [--runs 2] [--png front.png] [--decode]
                      [--per-file 6,9] [--tampxz PATH] [--corpus DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


TIME = shutil.which("time", path="/usr/bin:/bin")


def run(cmd, src, dst):
    """Runs cmd with stdin from src and stdout to dst; (cpu seconds, peak KiB).

    A child forked from this interpreter would count the interpreter's pages
    in its peak resident size, so the command runs under /usr/bin/time (a
    small process), which reports the peak of the command alone; the CPU time
    is that of the whole child, time's own share being negligible."""
    with tempfile.NamedTemporaryFile("r") as rss, open(src, "rb") as fi, open(dst, "wb") as fo:
        full = [TIME, "-f", "%M", "-o", rss.name] + cmd if TIME else cmd
        p = subprocess.Popen(full, stdin=fi, stdout=fo, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(cmd), code, err.decode(errors="replace")))
        peak = int(rss.read().split()[-1]) if TIME else ru.ru_maxrss
    return ru.ru_utime + ru.ru_stime, peak


def levels_of(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            out.extend(range(int(a), int(b) + 1))
        elif part:
            out.append(int(part))
    return out


def settings(a, levels, have7z):
    """(tool, label, command) of every selected setting."""
    kinds = set(a.kinds.split(","))
    s = []
    for n in levels:
        if "plain" in kinds:
            s.append(("tampxz", "tampxz -%d" % n, [a.tampxz, "-c", "-T1", "-%d" % n]))
        if "e" in kinds:
            s.append(("tampxz", "tampxz -%de" % n, [a.tampxz, "-c", "-T1", "-%de" % n]))
        if "xz" in kinds:
            s.append(("xz", "xz -%d" % n, ["xz", "-c", "-T1", "-%d" % n]))
        if "xze" in kinds:
            s.append(("xz", "xz -%de" % n, ["xz", "-c", "-T1", "-%de" % n]))
        if "7z" in kinds and have7z and n >= 1:
            s.append(("7zz", "7zz -mx%d" % n,
                      ["7zz", "a", "-txz", "-mx=%d" % n, "-mmt=1", "-si", "-so", "-an", "-bso0", "-bsp0"]))
    return s


def dominated_by(p, ours):
    """The tampxz settings at least as small and at least as fast as p."""
    return [o for o in ours if o["size"] <= p["size"] and o["speed"] >= p["speed"]]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "release", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    ap.add_argument("--files", default="", help="comma-separated corpus files (default: all)")
    ap.add_argument("--input", nargs="*", default=[], help="files to use instead of the corpus")
    ap.add_argument("--levels", default="0-9")
    ap.add_argument("--kinds", default="plain,e,xz,xze,7z")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--png", default="")
    ap.add_argument("--decode", action="store_true")
    ap.add_argument("--per-file", default="", help="levels at which each file is also compressed alone")
    a = ap.parse_args()
    a.tampxz = os.path.abspath(a.tampxz)
    have7z = shutil.which("7zz") is not None
    if not have7z:
        print("7zz not found: 7-Zip's levels are left out (Debian package 7zip)")
    if a.input:
        paths = a.input
    else:
        if not os.path.isdir(a.corpus):
            sys.exit("no corpus at %s" % a.corpus)
        names = sorted(n for n in os.listdir(a.corpus)
                       if os.path.isfile(os.path.join(a.corpus, n)) and "." in n and not n.endswith(".md"))
        if a.files:
            want = a.files.split(",")
            missing = [w for w in want if w not in names]
            if missing:
                sys.exit("not in the corpus: %s" % ", ".join(missing))
            names = want
        paths = [os.path.join(a.corpus, n) for n in names]
    levels = levels_of(a.levels)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "input")
        with open(src, "wb") as out:
            for p in paths:
                with open(p, "rb") as f:
                    shutil.copyfileobj(f, out)
        total = os.path.getsize(src)
        print("input: %d bytes from %s" % (total, ", ".join(os.path.basename(p) for p in paths)))
        sets = settings(a, levels, have7z)
        res = {label: {"tool": tool, "label": label, "cpu": None, "rss": None, "size": None,
                       "out": os.path.join(tmp, "%d.out" % i)}
               for i, (tool, label, _) in enumerate(sets)}
        for r in range(a.runs):
            for tool, label, cmd in sets:
                x = res[label]
                cpu, rss = run(cmd, src, x["out"])
                size = os.path.getsize(x["out"])
                if x["size"] is not None and x["size"] != size:
                    sys.exit("%s: output size changed between rounds" % label)
                x["size"] = size
                x["cpu"] = cpu if x["cpu"] is None else min(x["cpu"], cpu)
                x["rss"] = rss if x["rss"] is None else min(x["rss"], rss)
            print("round %d of %d done" % (r + 1, a.runs), file=sys.stderr, flush=True)
        if a.decode:
            for x in res.values():
                if x["tool"] == "7zz":
                    continue
                for r in range(a.runs):
                    cpu, _ = run([a.tampxz, "-dc", "-T1"], x["out"], os.devnull)
                    x["dcpu"] = cpu if "dcpu" not in x else min(x["dcpu"], cpu)
        for x in res.values():
            x["speed"] = total / max(x["cpu"], 1e-9) / 1e6

        ref = res.get("xz -6")
        print()
        hdr = "%-13s %9s %12s %9s %9s" % ("setting", "MB/s", "bytes", "vs xz -6", "peak MiB")
        if a.decode:
            hdr += " %11s" % "decode MB/s"
        print(hdr)
        for tool, label, _ in sets:
            x = res[label]
            line = "%-13s %9.2f %12d %9s %9.1f" % (label, x["speed"], x["size"],
                                                  "%.4f" % (x["size"] / ref["size"]) if ref else "-",
                                                  x["rss"] / 1024)
            if a.decode and "dcpu" in x:
                line += " %11.1f" % (total / x["dcpu"] / 1e6)
            print(line)

        ours = [x for x in res.values() if x["tool"] == "tampxz"]
        peers = [x for x in res.values() if x["tool"] != "tampxz"]
        print()
        lost = [p for p in peers if not dominated_by(p, ours)]
        if not ours:
            print("no tampxz setting measured")
        elif lost:
            print("peer points no tampxz setting matches or beats in both size and speed:")
            for p in lost:
                print("  %-12s %8.2f MB/s %12d bytes" % (p["label"], p["speed"], p["size"]))
        else:
            print("every peer point is matched or beaten in size and speed by some tampxz setting")

        print()
        print("targets:")

        def check(what, ok, detail):
            print("  %-4s %-44s %s" % ("ok" if ok else "MISS", what, detail))

        for n in levels:
            o, p = res.get("tampxz -%de" % n), res.get("xz -%d" % n)
            if o and p:
                check("-%de no larger than xz -%d, as fast" % (n, n),
                      o["size"] <= p["size"] and o["speed"] >= p["speed"],
                      "size %.4f, speed %.2fx" % (o["size"] / p["size"], o["speed"] / p["speed"]))
        o, p, q = res.get("tampxz -6e"), res.get("xz -6"), res.get("7zz -mx6")
        if o and p:
            check("-6e at least 1.5x the speed of xz -6", o["speed"] >= 1.5 * p["speed"],
                  "%.2fx" % (o["speed"] / p["speed"]))
        if o and q:
            check("-6e at least as fast as 7zz -mx6", o["speed"] >= q["speed"], "%.2fx" % (o["speed"] / q["speed"]))
        o, p = res.get("tampxz -9e"), res.get("xz -9e")
        if o and p:
            check("-9e no larger than xz -9e", o["size"] <= p["size"], "size %.4f" % (o["size"] / p["size"]))
        for n in levels:
            for suf in ("", "e"):
                o, p = res.get("tampxz -%d%s" % (n, suf)), res.get("xz -%d%s" % (n, suf))
                if o and p:
                    check("-%d%s peak memory no more than xz's" % (n, suf), o["rss"] <= p["rss"],
                          "%.1f vs %.1f MiB" % (o["rss"] / 1024, p["rss"] / 1024))
        if a.decode:
            for n in levels:
                o, p = res.get("tampxz -%de" % n), res.get("xz -%de" % n)
                if o and p and "dcpu" in o and "dcpu" in p:
                    check("-%de file decodes as fast as xz -%de's" % (n, n), o["dcpu"] <= p["dcpu"],
                          "decode speed %.3fx" % (p["dcpu"] / o["dcpu"]))

        if a.per_file:
            pl = levels_of(a.per_file)
            print()
            print("each file alone, bytes (ratio to xz at the same level):")
            for path in paths:
                for n in pl:
                    row = []
                    sizes = {}
                    for label, cmd in (("-%d" % n, [a.tampxz, "-c", "-T1", "-%d" % n]),
                                       ("-%de" % n, [a.tampxz, "-c", "-T1", "-%de" % n]),
                                       ("xz -%d" % n, ["xz", "-c", "-T1", "-%d" % n]),
                                       ("xz -%de" % n, ["xz", "-c", "-T1", "-%de" % n])):
                        dst = os.path.join(tmp, "one.out")
                        run(cmd, path, dst)
                        sizes[label] = os.path.getsize(dst)
                    for label, v in sizes.items():
                        row.append("%s %d" % (label, v))
                    print("  %-16s %s   -%de/xz -%d %.4f  -%de/xz -%de %.4f" % (
                        os.path.basename(path), "  ".join(row), n, n, sizes["-%de" % n] / sizes["xz -%d" % n],
                        n, n, sizes["-%de" % n] / sizes["xz -%de" % n]))

        if a.png and draw(a.png, res, sets, total):
            print("\nfront drawn to %s" % a.png)


def draw(path, res, sets, total):
    try:
        import matplotlib
    except ImportError:
        print("no matplotlib for %s (Debian: python3-matplotlib, run with /usr/bin/python3)" % sys.executable)
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    groups = {}
    for tool, label, _ in sets:
        kind = tool + (" -e" if label.endswith("e") and tool != "7zz" else "")
        groups.setdefault(kind, []).append(res[label])
    style = {"tampxz": ("C0", "o"), "tampxz -e": ("C0", "s"), "xz": ("C3", "o"), "xz -e": ("C3", "s"),
             "7zz": ("C2", "^")}
    fig, ax = plt.subplots(figsize=(8, 5), dpi=80)
    for kind, xs in groups.items():
        c, m = style.get(kind, ("k", "x"))
        ax.plot([x["speed"] for x in xs], [100.0 * x["size"] / total for x in xs], marker=m, color=c,
                linestyle="-" if kind.startswith("tampxz") else ":", label=kind, markersize=5)
        for x in xs:
            ax.annotate(x["label"].split(" ")[-1], (x["speed"], 100.0 * x["size"] / total), fontsize=6,
                        xytext=(3, 3), textcoords="offset points", color=c)
    ax.set_xscale("log")
    ticks = [t for t in (1, 2, 3, 5, 7, 10, 15, 20, 30, 50, 70, 100)
             if min(x["speed"] for x in res.values()) / 1.5 <= t <= max(x["speed"] for x in res.values()) * 1.5]
    ax.set_xticks(ticks)
    ax.set_xticklabels([str(t) for t in ticks])
    ax.set_xlabel("compression speed, MB/s of input per CPU second (log)")
    ax.set_ylabel("output size, % of input")
    ax.set_title("the front: %.1f MB, one thread" % (total / 1e6))
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path)
    return True


if __name__ == "__main__":
    main()
