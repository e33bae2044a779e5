"""The copilot's streaming cost: a loopback provider (the OpenAI-compatible interface, as Ollama
serves it) streams 1,000 text deltas 2 ms apart, each carrying the time it was written; the page
notes when each reaches it as an `ai_send` channel message. The difference is what the program adds
between a delta arriving and the page having it (the loopback hop included): median and 99th
percentile. Aim: median under 2 ms. Run under scripts/test-env."""
import http.server
import json
import os
import statistics
import tempfile
import threading
import time

from harness import App, free_port

DELTAS = int(os.environ.get("BENCH_DELTAS", "1000"))


class Provider(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()

        def chunk(delta, finish=None):
            return ("data: " + json.dumps({"id": "r", "model": "m", "choices": [
                {"index": 0, "delta": delta, "finish_reason": finish}]}) + "\n\n").encode()

        for _ in range(DELTAS):
            # The write time in epoch milliseconds, as the page's clock reads it.
            self.wfile.write(chunk({"content": f"{time.time() * 1000:.3f};"}))
            self.wfile.flush()
            time.sleep(0.002)
        self.wfile.write(chunk({}, "stop") + b"data: [DONE]\n\n")
        self.wfile.flush()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    port = free_port()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="orvendix-bench-")
    os.makedirs(os.path.join(home, "com.quendrax.app"))
    with open(os.path.join(home, "com.quendrax.app", "ai-settings.json"), "w") as f:
        json.dump({"provider": "ollama", "ollamaBaseUrl": f"http://127.0.0.1:{port}/v1"}, f)
    app = App(data_home=home)
    try:
        latencies = app.driver.execute_async_script("""
            const done = arguments[0];
            const channel = "bench-" + Math.random();
            const times = [];
            window.addEventListener("orvendix:message", (e) => {
              // The page's wall clock in whole milliseconds (its finer clock is not the
              // epoch's); the rounding down is made good below.
              const now = Date.now();
              const m = JSON.parse(e.detail);
              if (m.kind === "channel" && m.channel === channel && m.message && m.message.type === "text")
                for (const stamp of m.message.text.split(";")) if (stamp) times.push(now - Number(stamp));
              if (m.kind === "reply" && m.id === "bench") done(m.ok ? times : { error: JSON.stringify(m.value) });
            });
            window.dispatchEvent(new CustomEvent("orvendix:call", { detail: JSON.stringify({ id: "bench",
              cmd: "ai_send", args: { text: "stream", lang: "en", onEvent: { __channel: channel } } }) }));
            """)
        assert isinstance(latencies, list) and len(latencies) == DELTAS, latencies
        # Date.now() rounds down: half a millisecond on average.
        latencies = [v + 0.5 for v in latencies]
    finally:
        app.close()
        server.shutdown()

    print(f"{'':44} {'median ms':>10} {'p99 ms':>10}")
    print(f"{'text delta: provider write -> page':44} {statistics.median(latencies):10.2f} "
          f"{percentile(latencies, 99):10.2f}   aim: median < 2 ms")


if __name__ == "__main__":
    main()
