"""Shell tab in the real window: mongosh prints 100,000 lines
(`for (let i = 0; i < 1e5; i++) print(i)`); the time from Enter to the last line drawn, the
page's frame intervals while the output streams (the longest, and how many exceed 50 ms), and the
page's busy time per second of output (how late a 1 ms timer fires, summed). Medians of a few
runs. Run it under scripts/test-env."""
import os
import statistics
import time

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import ROOT, App

URI = os.environ["ORVENDIX_TEST_MONGO_URI"]
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
MONGOSH_DIR = os.path.join(ROOT, ".tools", "mongosh", "node_modules", ".bin")

# Watches from the Enter key (taken in the capture phase) until the last number and the next
# prompt are drawn: frame intervals, and how late a 1 ms timer fires (summed: the page's busy time).
WATCH = """
const term = [...document.querySelectorAll('[data-testid=shell-terminal]')].find((e) => e.offsetParent);
const rows = term.querySelector('.xterm-rows');
const bench = window.__bench = { result: null };
const frames = [];
let start = null, lastFrame = null, busy = 0;
const frame = (t) => {
  if (lastFrame !== null) frames.push(t - lastFrame);
  lastFrame = t;
  const text = rows.textContent;
  if (text.includes('99999') && /test> *$/.test(text.trimEnd() + ' ')) {
    bench.result = { ms: performance.now() - start, frames, busy };
    return;
  }
  requestAnimationFrame(frame);
};
const tick = () => {
  const at = performance.now();
  setTimeout(() => {
    busy += Math.max(0, performance.now() - at - 1);
    if (!bench.result) tick();
  }, 1);
};
const onKey = (e) => {
  if (e.key !== 'Enter') return;
  window.removeEventListener('keydown', onKey, true);
  start = performance.now();
  requestAnimationFrame(frame);
  tick();
};
window.addEventListener('keydown', onKey, true);
"""


def main():
    app = App(env={"PATH": MONGOSH_DIR + ":" + os.environ["PATH"], "LANGUAGE": "en_US"})
    d = app.driver
    d.set_script_timeout(300)
    try:
        WebDriverWait(d, 30).until(lambda d: d.execute_script(
            "return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"))
        ok, conn = app.call("connect", {"uri": URI, "name": "bench"})
        assert ok, conn
        d.execute_script("window.orvendixStore.getState().addConnection(arguments[0])", conn)
        results = []
        for _ in range(RUNS):
            d.execute_script("window.orvendixStore.getState().closeTabsWhere(() => true);"
                             "window.orvendixStore.getState().openTab({kind: 'shell', connId: arguments[0]})",
                             conn["connId"])
            WebDriverWait(d, 60).until(lambda d: d.execute_script(
                "const t = [...document.querySelectorAll('[data-testid=shell-terminal]')].find((e) => e.offsetParent);"
                "return !!t && /test> *$/.test(t.querySelector('.xterm-rows').textContent.trimEnd() + ' ')"))
            time.sleep(0.5)
            d.execute_script(WATCH)
            box = d.execute_script("return [...document.querySelectorAll('.xterm-helper-textarea')]"
                                   ".find((e) => e.closest('[data-testid=shell-terminal]').offsetParent)")
            box.send_keys("for (let i = 0; i < 1e5; i++) print(i)", Keys.ENTER)
            results.append(WebDriverWait(d, 300, poll_frequency=0.5).until(
                lambda d: d.execute_script("return window.__bench.result")))
        ms = statistics.median(r["ms"] for r in results)
        longest = statistics.median(max(r["frames"]) for r in results)
        slow = statistics.median(sum(1 for f in r["frames"] if f > 50) for r in results)
        busy = statistics.median(r["busy"] / r["ms"] * 1000 for r in results)
        print(f"shell 100k lines: {ms:.0f} ms from Enter to the last line drawn")
        print(f"shell frames while streaming: longest {longest:.0f} ms, {slow:.0f} over 50 ms")
        print(f"shell page busy time: {busy:.0f} ms per second of output")
    finally:
        app.close()


if __name__ == "__main__":
    main()
