#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Builds and runs the peer benchmark and writes bench/RESULTS.md.

    bench/run_peers.py [--min-time SECONDS] [--keep-going]

Needs the peers' development packages (libre2-dev libboost-regex-dev
libonig-dev libhyperscan-dev; std::regex comes with the compiler); a peer
whose package is missing is simply left out. Builds in build/peers/ with
optimisation on, regenerates the haystacks there, runs tavix_peers_bench and
turns its JSON output into the results page. The run fails (status 1, no page
written) when the engines' match counts disagree, unless --keep-going is
given, in which case disagreeing cells are marked on the page.
"""
import argparse
import datetime
import json
import os
import platform
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "peers")
HAY = os.path.join(BUILD, "haystacks")
OUT = os.path.join(ROOT, "bench", "RESULTS.md")
JIT32_BEGIN = "<!-- jit32: written by bench/run_jit32.py -->"
JIT32_END = "<!-- jit32 end -->"

ENGINES = ["tavix", "tavix-dfa", "tavix-jit", "re2", "boost", "oniguruma", "std::regex",
           "hyperscan", "memchr"]
TAVIX = ["tavix", "tavix-dfa", "tavix-jit"]
PEERS = ["re2", "boost", "oniguruma", "std::regex", "hyperscan"]
PACKAGES = ["libre2-dev", "libboost-regex-dev", "libonig-dev", "libhyperscan-dev",
            "libbenchmark-dev", "g++"]


def run(cmd, **kw):
    print("+ " + " ".join(cmd), flush=True)
    return subprocess.run(cmd, check=True, **kw)


def build():
    run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DTAVIX_BUILD_TESTS=OFF", "-DTAVIX_BUILD_APPS=OFF", "-DTAVIX_BUILD_EXAMPLES=OFF",
         "-DTAVIX_BUILD_BENCH=ON", "-DTAVIX_BENCH_PEERS=ON"], stdout=subprocess.DEVNULL)
    run(["ninja", "-C", BUILD, "-j6", "tavix_peers_bench"], stdout=subprocess.DEVNULL)


def machine():
    model = "unknown processor"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    versions = []
    for p in PACKAGES:
        # One line per installed architecture (amd64 and i386 both, say): the first.
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}\\n", p], capture_output=True,
                           text=True)
        version = r.stdout.split("\n")[0].strip() if r.returncode == 0 else ""
        versions.append("%s %s" % (p, version or "(absent)"))
    return model, os.cpu_count(), platform.release(), versions


def fmt_rate(x):
    if x is None:
        return ""
    return "%.0f" % x if x >= 100 else "%.1f" % x if x >= 10 else "%.2f" % x


def fmt_bytes(n):
    if n is None:
        return ""
    n = float(n)
    if n < 0:
        return "0"
    if n < 10 * 1024:
        return "%.0f B" % n
    if n < 10 * 1024 * 1024:
        return "%.0f KB" % (n / 1024)
    return "%.1f MB" % (n / 1048576)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--repetitions", default="3")
    ap.add_argument("--keep-going", action="store_true")
    args = ap.parse_args()

    build()
    run([sys.executable, os.path.join(ROOT, "bench", "make_haystacks.py"), HAY],
        stdout=subprocess.DEVNULL)
    js = os.path.join(BUILD, "peers.json")
    cmd = [os.path.join(BUILD, "bench", "tavix_peers_bench"), "--haystacks=" + HAY,
           "--benchmark_out=" + js, "--benchmark_out_format=json",
           "--benchmark_min_time=" + args.min_time,
           "--benchmark_repetitions=" + args.repetitions,
           "--benchmark_report_aggregates_only=true"]
    if args.keep_going:
        cmd.append("--keep-going")
    print("+ " + " ".join(cmd), flush=True)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
    sys.stdout.write(proc.stdout)
    if proc.returncode != 0 and not args.keep_going:
        sys.exit("peer benchmark failed (status %d): see the count table above" % proc.returncode)

    why, errors, disagrees = {}, {}, set()
    counts_table = []
    for line in proc.stdout.splitlines():
        if line.startswith("why "):
            _, w, e, reason = line.split(" ", 3)
            why[(w, e)] = reason
        elif line.startswith("error "):
            _, w, e, message = line.split(" ", 3)
            errors[(w, e)] = message
        elif line.startswith("disagrees "):
            _, w, e = line.split(" ", 2)
            disagrees.add((w, e))
        elif " tavix=" in line and not line.startswith(("match/", "compile/")):
            counts_table.append(line)

    data = json.load(open(js))
    match, compile_us, counters = {}, {}, {}
    order = []
    # With repetitions, each case's median is taken; otherwise its single run.
    medians = any(b.get("aggregate_name") == "median" for b in data["benchmarks"])
    for b in data["benchmarks"]:
        if medians != (b.get("aggregate_name") == "median"):
            continue
        kind, w, e = b["run_name"].split("/", 2)
        if kind == "match":
            if w not in order:
                order.append(w)
            match[(w, e)] = (b["bytes_per_second"] / 1e6, b["real_time"])  # MB/s, ms per scan
            counters[(w, e)] = (b.get("count"), b.get("pattern_bytes"), b.get("match_peak_bytes"))
        else:
            compile_us[(w, e)] = b["real_time"]

    model, cpus, kernel, versions = machine()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    L = []
    L.append("# Peer benchmark results")
    L.append("")
    L.append("Generated by `bench/run_peers.py` on %s." % now)
    L.append("")
    L.append("- Machine: %s, %d logical CPUs, Linux %s (a shared machine: other builds "
             "were running, so figures carry some noise)." % (model, cpus, kernel))
    L.append("- Build: Release (-O3), x86-64, static Tavix library; peers from Debian: %s."
             % ", ".join(versions))
    L.append("- Haystacks from `bench/make_haystacks.py` (deterministic): prose.txt 4 MB "
             "(English-like prose), unicode.txt 2 MB (mixed-script UTF-8), log.txt 4 MB "
             "(access-log lines); the catastrophic row uses a 29-byte subject.")
    L.append("- Every engine counts all non-overlapping leftmost matches over the whole "
             "haystack; the counts below agreed across all engines that ran the row "
             "(the run fails otherwise).")
    L.append("- Figures are the median of %s repetitions (Google Benchmark, at least %s s "
             "each); one iteration is one whole scan, respectively one compile and free."
             % (args.repetitions, args.min_time))
    if not any(e == "tavix-jit" for (_, e) in match):
        L.append("- tavix-jit is empty: this build has no JIT code generator.")
    L.append("")
    L.append("## Throughput (MB/s, higher is better)")
    L.append("")
    L.append("Ratio = Tavix interpreter ÷ best peer (RE2, Boost.Regex, Oniguruma, std::regex, "
             "Hyperscan); DFA ratio and JIT ratio likewise for tavix-dfa and tavix-jit. memchr is memchr/memmem, the "
             "memory-speed limit for the literal rows. For the catastrophic row the cells are "
             "microseconds per scan (lower is better) and *limit* marks an engine that stopped "
             "at its backtracking limit instead of answering.")
    L.append("")
    L.append("| workload | matches | " + " | ".join(ENGINES) + " | ratio | DFA ratio | JIT ratio |")
    L.append("|---" * (len(ENGINES) + 5) + "|")
    slower = []
    for w in order:
        cat = w == "catastrophic"
        cells = []
        count = None
        for e in ENGINES:
            if (w, e) not in match:
                cells.append("")
                continue
            rate, ms = match[(w, e)]
            c = counters[(w, e)][0]
            error = errors.get((w, e))
            if error is None and c is not None and count is None:
                count = int(c)
            cell = ("%.1f µs" % (ms * 1000.0)) if cat else fmt_rate(rate)
            if error is not None:
                cell += " *limit*" if "limit" in error or "complexity" in error else " *error*"
            if (w, e) in disagrees:
                cell += " **DISAGREES**"
            cells.append(cell)

        def best_peer():
            best = None
            for p in PEERS:
                if (w, p) in match and (w, p) not in errors:
                    v = match[(w, p)][0]
                    if best is None or v > best[0]:
                        best = (v, p)
            return best

        bp = best_peer()
        ratios = []
        for t in TAVIX:
            if bp and (w, t) in match and (w, t) not in errors:
                r = match[(w, t)][0] / bp[0]
                ratios.append(("%.2f× (%s)" if r >= 0.1 else "%.3f× (%s)") % (r, bp[1]))
                if t == "tavix" and r < 1.0:
                    slower.append((w, r, bp[1]))
            else:
                ratios.append("")
        L.append("| %s | %s | %s | %s |" % (w, "" if count is None else count,
                                            " | ".join(cells), " | ".join(ratios)))
    L.append("")
    L.append("## Compile time (µs per pattern, lower is better)")
    L.append("")
    comp_engines = [e for e in ENGINES if e != "memchr"]
    L.append("| workload | " + " | ".join(comp_engines) + " |")
    L.append("|---" * (len(comp_engines) + 1) + "|")
    for w in order:
        L.append("| %s | %s |" % (w, " | ".join(
            ("%.1f" % compile_us[(w, e)]) if (w, e) in compile_us else "" for e in comp_engines)))
    L.append("")
    L.append("## Memory: compiled pattern / peak of one find-all scan")
    L.append("")
    L.append("Bytes the C allocator holds for the compiled pattern after compiling (every "
             "engine's allocations pass through one interposed allocator), then the peak "
             "extra bytes during one scan over the haystack (match data, frame vector, DFA "
             "caches, scratch space; the Tavix DFA matcher's 16 KB workspace is included).")
    L.append("")
    L.append("| workload | " + " | ".join(comp_engines) + " |")
    L.append("|---" * (len(comp_engines) + 1) + "|")
    for w in order:
        cells = []
        for e in comp_engines:
            if (w, e) in counters:
                _, pb, mp = counters[(w, e)]
                cells.append("%s / %s" % (fmt_bytes(pb), fmt_bytes(mp)))
            else:
                cells.append("")
        L.append("| %s | %s |" % (w, " | ".join(cells)))
    L.append("")
    L.append("## Empty cells")
    L.append("")
    for (w, e), reason in sorted(why.items(), key=lambda kv: (order.index(kv[0][0])
                                                             if kv[0][0] in order else 99,
                                                             ENGINES.index(kv[0][1]))):
        if e == "memchr" or (e == "tavix-jit" and reason.startswith("no JIT")):
            continue
        L.append("- %s, %s: %s" % (w, e, reason))
    L.append("")
    if errors:
        L.append("## Cells that stopped with an error instead of a count")
        L.append("")
        for (w, e), message in errors.items():
            L.append("- %s, %s: %s" % (w, e, message))
        L.append("")
    L.append("## Count table as printed by the run")
    L.append("")
    L.append("```")
    L.extend(counts_table)
    L.append("```")
    L.append("")
    L.append("## Rows where the Tavix interpreter is slower than a peer")
    L.append("")
    for w, r, p in slower:
        L.append("- %s: %.2f× of %s" % (w, r, p))
    jit_rows = [(w, match[(w, "tavix-jit")][0]) for w in order
                if w != "catastrophic" and (w, "tavix-jit") in match
                and (w, "tavix-jit") not in errors]
    if jit_rows:
        L.append("")
        L.append("## The JIT against Boost.Regex, Oniguruma and the best peer")
        L.append("")
        L.append("Rows where tavix-jit is slower than Boost.Regex or Oniguruma (throughput "
                 "ratio tavix-jit ÷ peer), then the geometric means over the rows each "
                 "engine ran.")
        L.append("")
        for w, rate in jit_rows:
            for p in ("boost", "oniguruma"):
                if (w, p) in match and (w, p) not in errors and match[(w, p)][0] > rate:
                    L.append("- %s: %.2f× of %s" % (w, rate / match[(w, p)][0], p))

        def geomean(engine):
            rows = [match[(w, engine)][0] for w in order if w != "catastrophic"
                    and (w, engine) in match and (w, engine) not in errors]
            if not rows:
                return None, 0
            product = 1.0
            for r in rows:
                product *= r
            return product ** (1.0 / len(rows)), len(rows)

        L.append("")
        L.append("| engine | geometric mean MB/s | rows |")
        L.append("|---|---|---|")
        for e in ENGINES:
            if e == "memchr":
                continue
            g, n = geomean(e)
            if g is not None:
                L.append("| %s | %s | %d |" % (e, fmt_rate(g), n))
        L.append("")
        L.append("Engines that skip rows are averaged over fewer, usually easier, rows.")
    notes = os.path.join(ROOT, "bench", "results_notes.md")
    if os.path.exists(notes):
        L.append("")
        L.append(open(notes).read().rstrip())
    # The 32-bit JIT section (bench/run_jit32.py) stays as it was.
    if os.path.exists(OUT):
        old = open(OUT).read()
        if JIT32_BEGIN in old and JIT32_END in old:
            L.append("")
            L.append(old[old.index(JIT32_BEGIN):old.index(JIT32_END) + len(JIT32_END)])
    L.append("")
    with open(OUT, "w") as f:
        f.write("\n".join(L))
    print("wrote " + OUT)
    return 0 if proc.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
