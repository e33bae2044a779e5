"""The performance tab's cost on the page: main-thread time per "perf-tick" with one tab at the
1 s interval, then the frame rate and the time per tick while four tabs' monitors tick every
250 ms (one tab shown, three buffering). Against the scripted busy primary of the end-to-end
tests. Run it under scripts/test-env (a display is needed).

Time per tick: from the start of the event's dispatch (a capture listener that runs before the
page's bridge) to a message posted after the page's own handler, which runs once React's render
and the charts' data hand-over, queued during the dispatch, are done."""
import statistics
import time

from harness import App
from test_performance import Mock, busy_primary_rules

SECONDS = 10

INSTALL = """
window.__tickCost = [];
const channel = new MessageChannel();
let start = 0, conn = "";
channel.port1.onmessage = () => window.__tickCost.push([conn, performance.now() - start]);
window.addEventListener("orvendix:message", (e) => {
  if (!e.detail.includes('"perf-tick"')) return;
  start = performance.now();
  conn = JSON.parse(e.detail).payload.connId;
}, true);
window.addEventListener("orvendix:message", (e) => {
  if (e.detail.includes('"perf-tick"')) channel.port2.postMessage(0);
});
"""

FRAMES = """
const done = arguments[1];
const until = performance.now() + arguments[0] * 1000;
let frames = 0, worst = 0, last = performance.now();
const step = (now) => {
  frames++;
  worst = Math.max(worst, now - last);
  last = now;
  if (now < until) requestAnimationFrame(step); else done([frames / arguments[0], worst]);
};
requestAnimationFrame(step);
"""


def summary(values):
    values = sorted(values)
    if not values:
        return "no ticks"
    p95 = values[min(len(values) - 1, int(len(values) * 0.95))]
    return f"median {statistics.median(values):6.2f} ms, p95 {p95:6.2f} ms, max {values[-1]:6.2f} ms ({len(values)} ticks)"


def open_tab(app, uri, name):
    ok, conn = app.call("connect", {"uri": uri, "name": name})
    assert ok, conn
    app.driver.execute_script(
        "const s = window.orvendixStore.getState(); s.addConnection(arguments[0]);"
        " s.openTab({ kind: 'performance', connId: arguments[0].connId });", conn)
    return conn["connId"]


def main():
    mock = Mock(busy_primary_rules())
    app = App(env={"LANGUAGE": "en_US"})
    try:
        d = app.driver
        app.wait_for("[data-testid=frame-root]")
        d.execute_script(INSTALL)
        first = open_tab(app, mock.uri, "bench 1")
        time.sleep(2)
        d.execute_script("window.__tickCost = []")
        time.sleep(SECONDS)
        one = [c for _, c in d.execute_script("return window.__tickCost")]

        conns = [first] + [open_tab(app, mock.uri, f"bench {i}") for i in range(2, 5)]
        d.execute_script("window.orvendixStore.getState().setActiveTab(window.orvendixStore.getState().tabs[0].id)")
        for c in conns:  # the monitor's own lower bound; the tab offers 1, 2 and 5 s
            app.call("perf_start", {"connId": c, "intervalMs": 250, "includeIdle": False})
        time.sleep(2)
        d.execute_script("window.__tickCost = []")
        fps, worst = d.execute_async_script(FRAMES, SECONDS)
        four = d.execute_script("return window.__tickCost")
        shown = [c for conn, c in four if conn == first]
        hidden = [c for conn, c in four if conn != first]

        print(f"performance tab, page main thread, {SECONDS} s each, under Xvfb")
        print(f"  one tab, 1 s interval, per tick:        {summary(one)}")
        print(f"  four tabs at 250 ms, shown tab's ticks: {summary(shown)}")
        print(f"  four tabs at 250 ms, hidden tabs' ticks:{summary(hidden)}")
        print(f"  four tabs at 250 ms, frame rate:        {fps:6.1f} fps (longest frame {worst:.1f} ms)")
    finally:
        app.close()
        mock.close()


if __name__ == "__main__":
    main()
