"""Documents tab in the real window, on the second test server (mongo-java-server: in memory and
fast, so the client's share shows): the time from pressing Find to the painted page, split at
the answer's arrival, for pages of 20 and 1,000 documents in each view, and the frame times while
scrolling the 1,000-document page. Medians of several runs. Then side by side, in this run:

- the find of 1,000 documents, reply parsed in the page and page painted in each view, against
  the Node.js driver's find of the same documents plus EJSON.stringify (canonical) of them (what
  a Node/Electron client does before its page sees anything; bench/ratios/reference.cjs), each
  find of either side right after the same change to the documents;
- memory with five tabs of 1,000 documents open (one shown) against the connected idle figure
  of the same program (PSS of the program and its WebKit processes).

Run it under scripts/test-env."""
import os
import statistics
import subprocess
import time

import pymongo
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import App, ROOT, pss_mib

URI = os.environ["ORVENDIX_TEST_MONGO2_URI"]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
DB, COLL = "bench_docs", "page"
TABS = 5  # collections page, page1 ... page4 hold the same documents

# Presses Find, then waits for the reply to be shown and two animation frames (the page painted).
# The documents change before every run (see `touch`), so every view has new text to show; the
# JSON view counts as shown once the lines in view differ from those before. The check runs on
# every change of the page's elements (a mutation observer, called right after the change) and on
# a timer besides; a timer alone sees the change late (nested timers are held back to 4 ms, and
# run after a frame the change may already have been painted in), which adds up to a frame.
FIND = """
const [view, done] = arguments;
performance.clearMarks("documents:answer");
const tab = document.querySelector('[data-testid=documents-tab]');
const lines = () => document.querySelector('[data-testid=json-view] .view-lines')?.textContent ?? null;
const before = lines();
const start = performance.now();
let seen = false;
// True once the reply is shown; then waits for two frames and answers.
const shown = () => {
  if (seen) return true;
  const answered = performance.getEntriesByName("documents:answer");
  if (tab.dataset.loading || !answered.length || !document.querySelector('[data-testid=' + view + ']') ||
      (view === 'json-view' && (!lines() || lines() === before))) return false;
  seen = true;
  observer.disconnect();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const end = performance.now();
    done([answered[0].startTime - start, end - answered[0].startTime]);
  }));
  return true;
};
const observer = new MutationObserver(() => shown());
observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
document.querySelector('[data-testid=find-button]').click();
const poll = () => { if (!shown()) setTimeout(poll, 1); };
poll();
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
    docs = [{
        "n": i, "name": f"Document {i}", "status": ["new", "paid", "shipped"][i % 3],
        "total": i * 1.25, "tags": ["a", "b"][: i % 3], "address": {"city": "Lisbon", "zip": f"{i:05d}"},
        "items": [{"sku": f"SKU-{j}", "qty": j} for j in range(i % 4)],
    } for i in range(1000)]
    for name in [COLL] + [f"{COLL}{k}" for k in range(1, TABS)]:
        client[DB][name].drop()
        client[DB][name].insert_many([dict(d) for d in docs])
    client.close()


def touch():
    """Changes every document of the measured collection, between runs (not timed)."""
    client = pymongo.MongoClient(URI, serverSelectionTimeoutMS=5000)
    client[DB][COLL].update_many({}, {"$inc": {"n": 1}})
    client.close()


def node_find_ms():
    """The Node.js reference: driver find of the 1,000 documents plus EJSON.stringify, in ms; the
    median of 9 after one to warm up. Each find comes right after `touch`, as the program's do:
    mongo-java-server answers a find several ms later after an update than back to back."""
    node = subprocess.Popen(["node", os.path.join(ROOT, "bench", "ratios", "reference.cjs"), "find", URI, DB, COLL, "1000"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    times = []
    try:
        for _ in range(10):
            touch()
            node.stdin.write("find\n")
            node.stdin.flush()
            times.append(float(node.stdout.readline()))
    finally:
        node.stdin.close()
        node.wait()
    return statistics.median(times[1:])


def start_connected(env):
    """A started program connected to the server, its store ready; the connection's id."""
    app = App(env=env)
    d = app.driver
    app.wait_for('[data-testid="frame-root"]')
    WebDriverWait(d, 20).until(lambda d: d.execute_script(
        "return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"))
    ok, conn = app.call("connect", {"uri": URI, "name": "bench"})
    assert ok, conn
    d.execute_script("window.orvendixStore.getState().addConnection(arguments[0])", conn)
    return app, conn


def memory_rows():
    """PSS connected and idle, then with five tabs of 1,000 documents open (the first shown)."""
    app, conn = start_connected({"LANGUAGE": "en_US"})
    try:
        d = app.driver
        d.execute_script("localStorage.setItem('qndx.pageSize', '1000')")
        time.sleep(3)
        pid = app.program_pid()
        idle, idle_own = pss_mib(pid), pss_mib(pid, children=False)
        for k in range(TABS):
            name = COLL if k == 0 else f"{COLL}{k}"
            d.execute_script("window.orvendixStore.getState().openTab({kind: 'collection', connId: arguments[0], db: arguments[1], coll: arguments[2]})",
                             conn["connId"], DB, name)
            WebDriverWait(d, 60).until(lambda d: d.execute_script("""
                const tabs = [...document.querySelectorAll('[data-testid=documents-tab]')];
                const tab = tabs[tabs.length - 1];
                return tabs.length === arguments[0] && tab && !tab.dataset.loading &&
                       !!tab.querySelector('[data-testid=list-view], [data-testid=table-view], [data-testid=json-view]');""", k + 1))
        first = d.execute_script("return window.orvendixStore.getState().tabs[0].id")
        d.execute_script("window.orvendixStore.getState().setActiveTab(arguments[0])", first)
        time.sleep(3)
        tabs, tabs_own = pss_mib(pid), pss_mib(pid, children=False)
        print(f"  memory: connected idle {idle:.0f} MiB ({idle_own:.0f} the program, {idle - idle_own:.0f} WebKit); "
              f"five tabs {tabs:.0f} MiB ({tabs_own:.0f} the program, {tabs - tabs_own:.0f} WebKit)")
        return idle, tabs
    finally:
        app.close()


def main():
    fill()
    node = [node_find_ms()]
    big = {}
    app, conn = start_connected({"LANGUAGE": "en_US"})
    try:
        d = app.driver
        d.execute_script("window.orvendixStore.getState().openTab({kind: 'collection', connId: arguments[0], db: arguments[1], coll: arguments[2]})",
                         conn["connId"], DB, COLL)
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
                runs = []
                for _ in range(RUNS + 1):
                    touch()
                    runs.append(d.execute_async_script(FIND, view))
                runs = runs[1:]
                answer = statistics.median(r[0] for r in runs)
                paint = statistics.median(r[1] for r in runs)
                if size == 1000:
                    big[label] = (answer, statistics.median(r[0] + r[1] for r in runs))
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
    node.append(node_find_ms())
    idle, tabs = memory_rows()
    ref = statistics.median(node)
    parsed = statistics.median(a for a, _ in big.values())
    print("side by side, this run: the Node.js driver's find + EJSON.stringify of the same 1,000 documents, "
          f"median of {len(node)} runs of 9: {ref:.1f} ms")
    print(f"  {'measure':<52} {'program':>9} {'reference':>9} {'ratio':>7}  goal")
    print(f"  {'find 1,000 docs -> reply parsed in the page, ms':<52} {parsed:9.1f} {ref:9.1f} {ref / parsed:6.2f}x  "
          ">= 2x faster")
    for label, (_, painted) in big.items():
        print(f"  {'  -> painted, ' + label + ', ms':<52} {painted:9.1f} {ref:9.1f} {painted / ref:6.2f}x  < 1x")
    print(f"  {'memory, five tabs of 1,000 docs / connected idle, MiB':<52} {tabs:9.0f} {idle:9.0f} {tabs / idle:6.2f}x  "
          "<= 1.3x")


if __name__ == "__main__":
    main()
