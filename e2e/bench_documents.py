"""Documents tab in the real window: the time from pressing Find to the painted page, split at
the answer's arrival, for pages of 20 and 1,000 documents in each view, and the frame times while
scrolling the 1,000-document page. Medians of several runs. Run it under scripts/test-env."""
import os
import statistics

import pymongo
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import App

URI = os.environ["ORVENDIX_TEST_MONGO_URI"]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
DB, COLL = "bench_docs", "page"

# Presses Find, then waits for the reply to be shown and two animation frames (the page painted).
FIND = """
const [view, done] = arguments;
performance.clearMarks("documents:answer");
const tab = document.querySelector('[data-testid=documents-tab]');
const start = performance.now();
document.querySelector('[data-testid=find-button]').click();
const check = () => {
  const answered = performance.getEntriesByName("documents:answer");
  if (!tab.dataset.loading && answered.length && document.querySelector('[data-testid=' + view + ']')) {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const end = performance.now();
      done([answered[0].startTime - start, end - answered[0].startTime]);
    }));
  } else {
    setTimeout(check, 1);
  }
};
check();
"""

# Scrolls the view's scroller by 60 px a frame for 240 frames and returns the frame intervals.
SCROLL = """
const [selector, done] = arguments;
const el = document.querySelector(selector);
el.scrollTop = 0;
const times = [];
let last = null;
let n = 0;
const step = (t) => {
  if (last !== null) times.push(t - last);
  last = t;
  el.scrollTop += 60;
  if (++n < 240) requestAnimationFrame(step); else done(times);
};
requestAnimationFrame(step);
"""

IDLE = """
const done = arguments[0];
const times = [];
let last = null;
const step = (t) => {
  if (last !== null) times.push(t - last);
  last = t;
  if (times.length < 120) requestAnimationFrame(step); else done(times);
};
requestAnimationFrame(step);
"""


def fill():
    client = pymongo.MongoClient(URI, serverSelectionTimeoutMS=5000)
    coll = client[DB][COLL]
    coll.drop()
    coll.insert_many([{
        "n": i, "name": f"Document {i}", "status": ["new", "paid", "shipped"][i % 3],
        "total": i * 1.25, "tags": ["a", "b"][: i % 3], "address": {"city": "Lisbon", "zip": f"{i:05d}"},
        "items": [{"sku": f"SKU-{j}", "qty": j} for j in range(i % 4)],
    } for i in range(1000)])
    client.close()


def main():
    fill()
    app = App(env={"LANGUAGE": "en_US"})
    try:
        d = app.driver
        app.wait_for('[data-testid="frame-root"]')
        WebDriverWait(d, 20).until(lambda d: d.execute_script(
            "return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"))
        ok, conn = app.call("connect", {"uri": URI, "name": "bench"})
        assert ok, conn
        d.execute_script("""
            const s = window.orvendixStore.getState();
            s.addConnection(arguments[0]);
            s.openTab({kind: 'collection', connId: arguments[0].connId, db: arguments[1], coll: arguments[2]});""",
                         conn, DB, COLL)
        WebDriverWait(d, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, '[data-testid="find-button"]'))
        print(f"documents tab, medians of {RUNS} runs (press Find -> answer | answer -> painted)")
        for size in (20, 1000):
            d.execute_script("localStorage.setItem('qndx.pageSize', JSON.stringify(arguments[0]))", size)
            select = d.find_element(By.CSS_SELECTOR, '[data-testid="page-size"]')
            d.execute_script("""
                const s = arguments[0];
                Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, String(arguments[1]));
                s.dispatchEvent(new Event('change', {bubbles: true}));""", select, size)
            for view, label in (("list-view", "List"), ("json-view", "JSON"), ("table-view", "Table")):
                next(b for b in d.find_elements(By.CSS_SELECTOR, "[aria-pressed]") if b.text == label).click()
                WebDriverWait(d, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, f'[data-testid="{view}"]'))
                runs = [d.execute_async_script(FIND, view) for _ in range(RUNS + 1)][1:]
                answer = statistics.median(r[0] for r in runs)
                paint = statistics.median(r[1] for r in runs)
                print(f"  {size:>5} documents, {label:<5}: {answer:7.1f} ms to the answer, {paint:7.1f} ms to paint")
        # What the display gives at all: frame intervals with nothing changing.
        idle = sorted(d.execute_async_script(IDLE))
        print(f"  idle page: frame median {idle[len(idle) // 2]:5.1f} ms, p95 {idle[int(len(idle) * 0.95)]:5.1f} ms")
        # What scrolling costs the display with no page work at all: a plain block of 1,000 lines
        # of coloured text, laid over the window.
        d.execute_script("""
            const el = document.createElement('div');
            el.id = 'bench-static';
            el.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:100;background:#0e1318;font:12px monospace';
            el.innerHTML = Array.from({length: 1000}, (_, i) =>
              `<div style="height:30px;white-space:nowrap"><span style="color:#ffab70">${i}</span> ` +
              Array.from({length: 8}, (_, j) => `<span style="color:#a5d6a7">"value ${i}.${j}"</span>`).join(' ') +
              '</div>').join('');
            document.body.appendChild(el);""")
        static = sorted(d.execute_async_script(SCROLL, "#bench-static"))
        d.execute_script("document.getElementById('bench-static').remove()")
        print(f"  scrolling static text (no page work): frame median {static[len(static) // 2]:5.1f} ms, "
              f"p95 {static[int(len(static) * 0.95)]:5.1f} ms")
        for selector, label in (('[data-testid="list-view"]', "List"),
                                ('[data-testid="table-view"] > div', "Table")):
            next(b for b in d.find_elements(By.CSS_SELECTOR, "[aria-pressed]") if b.text == label).click()
            WebDriverWait(d, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, selector))
            times = d.execute_async_script(SCROLL, selector)
            times.sort()
            p50 = times[len(times) // 2]
            p95 = times[int(len(times) * 0.95)]
            slow = sum(1 for t in times if t > 1000 / 60 + 1)
            print(f"  scrolling 1000 documents, {label:<5}: frame median {p50:5.1f} ms, p95 {p95:5.1f} ms, "
                  f"{slow}/{len(times)} frames over 16.7 ms")
    finally:
        app.close()


if __name__ == "__main__":
    main()
