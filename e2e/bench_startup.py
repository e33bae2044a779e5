"""Start-up and idle memory of the real window: the time from process start to the page's first
paint (and to the frame's first render, when the page marks it), and the resident memory once
idle, as the median of several runs. Run it under scripts/test-env (a display is needed)."""
import os
import statistics
import subprocess
import sys
import time

from harness import App, process_start_epoch

RUNS = int(os.environ.get("BENCH_RUNS", "5"))




def children(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run():
    app = App()
    try:
        programs = [p for p in children(app.driver_process.pid)
                    if os.path.basename(os.readlink(f"/proc/{p}/exe")) == "orvendix"]
        pid = programs[0]
        start_ms = process_start_epoch(pid) * 1000
        d = app.driver
        deadline = time.time() + 30
        marks = None
        while time.time() < deadline:
            marks = d.execute_script("""
                const paint = performance.getEntriesByType('paint')
                  .find((e) => e.name === 'first-contentful-paint' || e.name === 'first-paint');
                const frame = performance.getEntriesByName('orvendix:frame')[0];
                return { origin: performance.timeOrigin, paint: paint ? paint.startTime : null,
                         frame: frame ? frame.startTime : null };""")
            if marks["paint"] is not None and marks["frame"] is not None:
                break
            time.sleep(0.1)
        first_paint = marks["origin"] + marks["paint"] - start_ms if marks["paint"] is not None else None
        frame = marks["origin"] + marks["frame"] - start_ms if marks["frame"] is not None else None
        time.sleep(3)  # idle
        own = rss_kib(pid)
        total = own + sum(rss_kib(c) for c in children(pid))
        return first_paint, frame, own, total
    finally:
        app.close()


def main():
    runs = [one_run() for _ in range(RUNS)]
    def median(i):
        values = [r[i] for r in runs if r[i] is not None]
        return statistics.median(values) if values else float("nan")
    print(f"start-up, median of {RUNS} runs under Xvfb")
    print(f"  process start -> first paint:      {median(0):8.0f} ms")
    print(f"  process start -> frame rendered:   {median(1):8.0f} ms")
    print(f"  resident memory, idle (program):   {median(2) / 1024:8.1f} MiB")
    print(f"  resident memory, idle (+ WebKit):  {median(3) / 1024:8.1f} MiB")


if __name__ == "__main__":
    sys.exit(main())
