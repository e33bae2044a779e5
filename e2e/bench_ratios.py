"""The side-by-side rows of `make bench`, each a ratio measured in this one run, sides interleaved
process by process, medians over BENCH_RUNS processes a side (9 unless set):

- idle memory: PSS summed over the program and every process under it (WebKit's), 3 s after
  the frame rendered, against the bare GTK + WebKitGTK window (build/bare_window);
- start-up: process start -> the frame rendered, against the bare window's first paint; both
  driven by WebKitWebDriver the same way. The frame is rendered at the first paint after the
  layout's first render (the page's "orvendix:frame" mark); when the page painted before that
  render, at the animation frame after it ("orvendix:frame-next");
- documents -> canonical Extended JSON text, documents per second, against the Node.js `bson`
  package (BSON.deserialize + EJSON.stringify, canonical), on one generated corpus; the same
  documents written as run_aggregation answers them, against the same reference;
- the schema fold of 10,000 documents (the corpus five times over), documents per second,
  against `mongodb-schema`'s parseSchema of the documents as the Node.js driver hands them over;
- query parsing, lines per second, against `json5` (a general relaxed-JSON parser) followed by
  `bson`'s EJSON.deserialize, on one generated set of filters.

The references are installed by scripts/setup in .tools/bench-js. Run under scripts/test-env (a
display is needed)."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from harness import App, ROOT, process_start_epoch, pss_mib

RUNS = int(os.environ.get("BENCH_RUNS", "9"))
BUILD = os.path.join(ROOT, os.environ.get("BUILD", "build"))
TOOLS = os.path.join(ROOT, ".tools", "bench-js")


def window_run(binary, browser_name, frame_mark):
    """(ms to the frame, or to first paint without a mark; idle PSS in MiB) of one start."""
    app = App(binary=binary, browser_name=browser_name)
    try:
        pid = app.program_pid()
        start_ms = process_start_epoch(pid) * 1000
        # The marks are the page's own timestamps: read them once the page has settled, since a
        # script run through the driver during the load takes turns on the thread being measured.
        time.sleep(1.5)
        deadline = time.time() + 30
        marks = {}
        while time.time() < deadline:
            marks = app.driver.execute_script("""
                const paint = performance.getEntriesByType('paint')
                  .find((e) => e.name === 'first-contentful-paint' || e.name === 'first-paint');
                const mark = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
                let at = paint ? paint.startTime : null;
                if (arguments[0]) {
                  const frame = mark(arguments[0]);
                  at = frame === null ? null : at !== null && at >= frame ? at : mark(arguments[0] + '-next');
                }
                const nav = performance.getEntriesByType('navigation')[0];
                return { origin: performance.timeOrigin, at,
                         paint: paint ? paint.startTime : null, loaded: nav ? nav.domContentLoadedEventEnd : null };""",
                frame_mark)
            if marks["at"] is not None:
                break
            time.sleep(0.05)
        since_start = lambda key: marks["origin"] + marks[key] - start_ms if marks.get(key) else float("nan")
        shown = since_start("at")
        # Where the time goes, for reading: start -> navigation, -> DOMContentLoaded, -> first paint.
        steps = (marks["origin"] - start_ms, since_start("loaded"), since_start("paint"))
        time.sleep(3)  # idle
        pss = pss_mib(pid)
        return shown, pss, steps
    finally:
        app.close()


def figures(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return {k: float(v) for k, v in (line.split() for line in out.strip().split("\n"))}


def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else float("nan")


def version(package):
    with open(os.path.join(TOOLS, "node_modules", package, "package.json")) as f:
        return json.load(f)["version"]


def main():
    rows = []
    corpus = tempfile.mkdtemp(prefix="orvendix-bench-")
    subprocess.run([os.path.join(BUILD, "bench_ratios"), "corpus", corpus], check=True)
    ours_cmd = lambda what: [os.path.join(BUILD, "bench_ratios"), what, corpus]
    node_cmd = lambda what: ["node", os.path.join(ROOT, "bench", "ratios", "reference.cjs"), what, corpus]

    only = os.environ.get("BENCH_ONLY", "")  # "compute" or "window": one half of the table
    for what, ours_key, ref_key, ref_what, label, goal in [] if only == "window" else [
        ("ejson", "ejson_docs_per_s", "node_bson_docs_per_s", "ejson", "BSON -> canonical Extended JSON text, docs/s", 15.0),
        ("aggregate", "aggregate_docs_per_s", "node_bson_docs_per_s", "ejson", "  aggregation answer text, docs/s", 15.0),
        ("schema", "schema_docs_per_s", "mongodb_schema_docs_per_s", "schema", "schema fold of 10,000 docs, docs/s", 20.0),
        ("parse", "parse_lines_per_s", "json5_lines_per_s", "parse", "query parse, lines/s", 10.0),
    ]:
        ours, ref, extra = [], [], []
        for i in range(RUNS):
            for side in ((0, 1) if i % 2 == 0 else (1, 0)):
                if side == 0:
                    f = figures(ours_cmd(what))
                    ours.append(f[ours_key])
                    extra.append(f.get("libbson_docs_per_s", float("nan")))
                else:
                    ref.append(figures(node_cmd(ref_what))[ref_key])
        o, r = median(ours), median(ref)
        rows.append((label, f"{o:,.0f}", f"{r:,.0f}", o / r, f">= {goal:g}x", "higher is better"))
        if what == "ejson":
            rows.append(("  (libbson's own writer, for reading)", f"{median(extra):,.0f}", "", median(extra) / r, "", ""))

    if only == "compute":
        return print_rows(rows)
    program = os.path.join(BUILD, "orvendix")
    bare = os.path.join(BUILD, "bare_window")
    shown, pss, bare_shown, bare_pss, steps, bare_steps = [], [], [], [], [], []
    for i in range(RUNS):
        for side in ((0, 1) if i % 2 == 0 else (1, 0)):
            if side == 0:
                s, m, st = window_run(program, "Orvendix", "orvendix:frame")
                shown.append(s)
                pss.append(m)
                steps.append(st)
            else:
                s, m, st = window_run(bare, "bare", None)
                bare_shown.append(s)
                bare_pss.append(m)
                bare_steps.append(st)
    for name, st in (("program", steps), ("bare window", bare_steps)):
        nav, loaded, paint = (median([x[k] for x in st]) for k in range(3))
        print(f"  {name}: start -> navigation {nav:.0f} ms, -> DOMContentLoaded {loaded:.0f} ms, -> first paint {paint:.0f} ms")
    rows.append(("idle memory, PSS MiB (program + WebKit)", f"{median(pss):.0f}", f"{median(bare_pss):.0f}",
                 median(pss) / median(bare_pss), "<= 1.3x", "lower is better"))
    rows.append(("process start -> frame rendered, ms", f"{median(shown):.0f}", f"{median(bare_shown):.0f}",
                 median(shown) / median(bare_shown), "<= 1.2x", "lower is better"))
    print_rows(rows)


def print_rows(rows):
    print(f"side by side, medians of {RUNS} processes a side, interleaved")
    print("references: the bare window = build/bare_window (GTK 3 + WebKitGTK 4.1, a small page from memory,")
    print("  with the rendering settings the program chooses: without a GPU: CPU painting, no compositing, no GL in GDK);")
    print(f"  Node.js bson {version('bson')} (BSON.deserialize + EJSON.stringify, canonical);")
    print(f"  mongodb-schema {version('mongodb-schema')} (parseSchema);")
    print(f"  json5 {version('json5')} + bson EJSON.deserialize: general-purpose parsers, no MongoDB client's code")
    print(f"  {'measure':<44} {'program':>12} {'reference':>12} {'ratio':>7}  goal")
    for label, ours, ref, ratio, goal, _ in rows:
        print(f"  {label:<44} {ours:>12} {ref:>12} {ratio:>6.2f}x  {goal}")


if __name__ == "__main__":
    sys.exit(main())
