#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""tavix-grep against GNU grep (-E) and ripgrep on ~100 MB haystacks.

The haystacks are generated deterministically (a seeded generator writes
about 1 MB of prose and of log lines, which is repeated to the target
size) into a cache directory, so every run searches the same bytes. Each
tool counts matching lines (-c), so the figures measure searching rather
than printing. The best of several runs is reported as MB/s and as the
ratio of tavix-grep's time to each peer's; times are processor time
(user + system), which other work on a shared machine does not inflate.

Usage: bench/grep_bench.py [--tool build/default/apps/tavix-grep]
                           [--size-mb 100] [--runs 3] [--data DIR]
       bench/grep_bench.py --tree DIR [--threads N] [--runs 3]

With --tree, each tool searches the tree with -rn (output read through a
pipe, so that no tool can take /dev/null as a hint to stop early) and the
best wall-clock time is reported beside the processor time, because the
point is how well the tree search uses the machine's cores; tavix-grep also
runs on one thread, so that the threads' gain is a ratio of one run. The
tools' sorted outputs are compared with GNU grep's.
Not part of the test command.
"""

import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import time

WORDS = (
    "the of and to in a is that for it as was with be by on not he this are or his from at "
    "which but have an they you were her she there been one all we their has would when if "
    "so no will more about what up out into than them can only other time new some could "
    "these two may first then do any like my now over such our man me even most made after "
    "also did many before must through back years where much your way well down should "
    "because each just those people how too little state good very make world still own see "
    "men work long get here between both life being under never day same another know while "
    "last might us great old year off come since against go came right used take three "
    "morning evening nothing something running walking thinking reading writing singing "
    "Sherlock Holmes Watson Irene Adler Moriarty Lestrade Baker Street London inspector"
).split()

CASED = ["sherlock", "Sherlock", "SHERLOCK", "sHeRlOcK"]
RARE = "zanzibar quokka"
LEVELS = ["INFO"] * 20 + ["DEBUG"] * 10 + ["WARN"] * 3 + ["ERROR"]
SERVICES = ["auth", "billing", "search", "gateway", "storage", "mailer"]


def prose_chunk(rng, size):
    lines = []
    total = 0
    n = 0
    while total < size:
        n += 1
        count = rng.randint(6, 16)
        words = [rng.choice(WORDS) for _ in range(count)]
        if n % 37 == 0:
            words[rng.randrange(count)] = rng.choice(CASED)
        if n == 7001:
            words.insert(count // 2, RARE)
        line = " ".join(words)
        line = line[0].upper() + line[1:] + ".\n"
        lines.append(line)
        total += len(line)
    return "".join(lines)


def log_chunk(rng, size):
    lines = []
    total = 0
    seconds = 0
    while total < size:
        seconds += rng.randint(0, 3)
        day = 20 + (seconds // 86400) % 8
        h, m, s = (seconds // 3600) % 24, (seconds // 60) % 60, seconds % 60
        level = rng.choice(LEVELS)
        service = rng.choice(SERVICES)
        line = "2026-12-%02d %02d:%02d:%02d %s [%s-%d] request %d served in %d ms\n" % (
            day, h, m, s, level, service, rng.randint(1, 32), rng.randint(1, 10**6),
            rng.randint(1, 900))
        lines.append(line)
        total += len(line)
    return "".join(lines)


def make_haystack(path, chunk, target):
    if os.path.exists(path) and os.path.getsize(path) >= target:
        return
    data = chunk.encode()
    with open(path + ".tmp", "wb") as f:
        written = 0
        while written < target:
            f.write(data)
            written += len(data)
    os.replace(path + ".tmp", path)


def best_time(argv, runs):
    """Best processor time (user + system) of `runs` runs: the machine may be
    shared, and processor time is what waiting for other work does not
    inflate."""
    best = None
    result = None
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if proc.returncode not in (0, 1):
            return None, proc.stderr.decode(errors="replace").strip()
        result = proc.stdout.decode(errors="replace").strip()
        elapsed = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def tree_size(root):
    total = 0
    files = 0
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                total += os.path.getsize(path)
                files += 1
    return total, files


def timed_run(argv, runs):
    """Best wall-clock time, processor time of that run, and the output."""
    best = None
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        if proc.returncode not in (0, 1):
            return None
        if best is None or wall < best[0]:
            best = (wall, cpu, proc.stdout)
    return best


def free_cores(n):
    """How many cores the machine gives right now: n copies of a fixed
    processor-bound loop against one copy (n when nothing else runs)."""
    loop = [sys.executable, "-c", "s = 0\nfor i in range(2000000): s += i"]

    def wall(copies):
        start = time.monotonic()
        procs = [subprocess.Popen(loop) for _ in range(copies)]
        for p in procs:
            p.wait()
        return time.monotonic() - start

    one = min(wall(1) for _ in range(2))
    return n * one / wall(n)


def tree_main(args):
    size, files = tree_size(args.tree)
    threads = args.threads or os.cpu_count()
    queries = [
        ("literal", "static inline"),
        ("2-word alternation", "EXPORT_SYMBOL|__attribute__"),
        ("counted class", "[A-Z_]{20,}"),
        ("pthread_[a-z]+_t", "pthread_[a-z]+_t"),
    ]
    # The second column is the same tool on one thread: its ratio is what
    # the threads gain, measured in the same run.
    tool = os.path.abspath(args.tool)
    tools = [("tavix-grep", [tool, "-j", str(threads), "-rn", "-e"]),
             ("tavix-grep -j1", [tool, "-j", "1", "-rn", "-e"])]
    if shutil.which("grep"):
        tools.append(("GNU grep", ["grep", "-rn", "-E", "-e"]))
    if shutil.which("rg"):
        # -uu: hidden and ignored files too, as grep -r; binary files stay
        # out of its output as they stay out of grep's.
        tools.append(("ripgrep", ["rg", "--no-config", "-j", str(threads), "-n", "-uu", "-e"]))
    locale = next((os.environ[v] for v in ("LC_ALL", "LC_CTYPE", "LANG") if os.environ.get(v)),
                  "C")
    print("tree %s: %.0f MB in %d files, %d threads, best of %d runs, locale %s"
          % (args.tree, size / 1e6, files, threads, args.runs, locale))
    print("%-20s" % "query" + "".join("%24s" % t[0] for t in tools)
          + "".join("%14s" % ("tavix/" + t[0].replace("tavix-grep ", "").split()[0])
                    for t in tools[1:]) + "   lines")
    for name, pattern in queries:
        results = [timed_run(argv + [pattern, args.tree], args.runs) for _, argv in tools]
        cells = ""
        for r in results:
            cells += "%24s" % ("error" if r is None else "%.3f s (cpu %.2f s)" % (r[0], r[1]))
        ratios = "".join("%14s" % ("%.2fx" % (results[0][0] / r[0]) if r and results[0] else "-")
                         for r in results[1:])
        note = ""
        if results[0] is not None:
            ours = sorted(results[0][2].splitlines())
            note = "   %d" % len(ours)
            gnu = [r for (n, _), r in zip(tools, results) if n == "GNU grep"]
            if gnu and gnu[0] is not None:
                same = ours == sorted(gnu[0][2].splitlines())
                note += " (same as GNU grep)" if same else " (DIFFERS from GNU grep)"
        print("%-20s" % name + cells + ratios + note)
    print("ratio = tavix-grep wall time / peer wall time (below 1 is faster than the peer)")
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    print("load average at the end: %.1f on %d cores; %d copies of a processor-bound loop "
          "ran as on %.1f free cores" % (load, os.cpu_count(), threads, free_cores(threads)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "default", "apps",
                                                       "tavix-grep"))
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(here, "..", "build", "grep-bench-data"))
    parser.add_argument("--tree", help="search this directory tree with -rn instead")
    parser.add_argument("--threads", type=int, default=0, help="threads for --tree (default: all)")
    args = parser.parse_args()
    if args.tree:
        tree_main(args)
        return

    os.makedirs(args.data, exist_ok=True)
    target = args.size_mb * 1000 * 1000
    prose = os.path.join(args.data, "prose.txt")
    log = os.path.join(args.data, "log.txt")
    make_haystack(prose, prose_chunk(random.Random(14), 1 << 20), target)
    make_haystack(log, log_chunk(random.Random(41), 1 << 20), target)

    # name, haystack, tavix-grep and ripgrep pattern, GNU grep -E pattern, extra flags
    queries = [
        ("rare literal", prose, RARE, RARE, []),
        ("caseless literal", prose, "sherlock", "sherlock", ["-i"]),
        ("word alternation", prose, "Holmes|Watson|Irene|Moriarty|Lestrade",
         "Holmes|Watson|Irene|Moriarty|Lestrade", []),
        ("\\w+ing", prose, "\\w+ing", "\\w+ing", []),
        ("line-anchored log", log, "^2026-12-2[0-9] [0-9:]{8} ERROR \\[auth",
         "^2026-12-2[0-9] [0-9:]{8} ERROR \\[auth", []),
    ]
    tools = [("tavix-grep", [os.path.abspath(args.tool)], "tavix")]
    if shutil.which("grep"):
        tools.append(("GNU grep", ["grep", "-E"], "gnu"))
    if shutil.which("rg"):
        tools.append(("ripgrep", ["rg", "--no-config"], "rg"))
    else:
        print("ripgrep (rg) not found: install the Debian package ripgrep", file=sys.stderr)

    env_note = "LC_ALL=C" if os.environ.get("LC_ALL") == "C" else "LC_ALL=%s" % os.environ.get(
        "LC_ALL", "unset")
    print("haystacks: %d MB each, best of %d runs (processor time), %s" % (args.size_mb, args.runs, env_note))
    header = "%-20s" % "query" + "".join("%22s" % t[0] for t in tools) + "".join(
        "%16s" % ("tavix/" + t[2]) for t in tools[1:])
    print(header)
    for name, haystack, pattern, ere, flags in queries:
        size_mb = os.path.getsize(haystack) / 1e6
        times = []
        cells = ""
        for tool_name, argv, kind in tools:
            pat = ere if kind == "gnu" else pattern
            t, out = best_time(argv + ["-c"] + flags + ["-e", pat, haystack], args.runs)
            times.append(t)
            if t is None:
                cells += "%22s" % "error"
                print("%s failed on %s: %s" % (tool_name, name, out), file=sys.stderr)
            else:
                cells += "%12.0f MB/s %5s" % (size_mb / t, "(%s)" % out if kind == "tavix" else "")
        ratios = ""
        for t in times[1:]:
            ratios += "%16s" % ("%.2fx" % (times[0] / t) if t and times[0] else "-")
        print("%-20s" % name + cells + ratios)
    print("ratio = tavix-grep time / peer time (below 1 is faster than the peer)")


if __name__ == "__main__":
    main()
