"""The MCP endpoint's cost: `tools/call` of `find` (20 documents of FerretDB) over loopback HTTP with a
kept-alive connection, in the approval mode that never asks, beside the same find through the page
bridge (find_documents, timed inside the page). Median and 99th percentile of each, and what the
endpoint adds (medians subtracted). Aim: under 2 ms. Run under scripts/test-env."""
import http.client
import json
import os
import statistics
import tempfile
import time

import pymongo

from harness import App, free_port

MONGO_URI = os.environ["ORVENDIX_TEST_MONGO_URI"]
CALLS = int(os.environ.get("BENCH_CALLS", "300"))
TOKEN = "cd" * 32


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    db = f"mcp_bench_{os.getpid()}"
    server = pymongo.MongoClient(MONGO_URI)
    server[db].items.insert_many([{"n": i, "name": f"item {i}", "tags": ["a", "b"], "price": i * 1.5}
                                  for i in range(100)])
    port = free_port()
    home = tempfile.mkdtemp(prefix="orvendix-bench-")
    os.makedirs(os.path.join(home, "com.quendrax.app"))
    with open(os.path.join(home, "com.quendrax.app", "ai-settings.json"), "w") as f:
        json.dump({"approval": "auto", "mcpEnabled": True, "mcpPort": port, "mcpToken": TOKEN}, f)
    app = App(data_home=home)
    try:
        ok, conn = app.call("connect", {"uri": MONGO_URI, "name": "bench"})
        assert ok, conn
        # Through the endpoint: one kept-alive connection, as MCP clients hold one.
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {
            "name": "find", "arguments": {"connection_id": conn["connId"], "database": db, "collection": "items"}}})
        headers = {"Content-Type": "application/json", "Authorization": f"Bearer {TOKEN}"}
        http_conn = http.client.HTTPConnection("127.0.0.1", port)
        mcp = []
        for i in range(CALLS + 20):
            start = time.perf_counter()
            http_conn.request("POST", "/mcp", body, headers)
            reply = json.loads(http_conn.getresponse().read())
            if i >= 20:  # warm-up left out
                mcp.append((time.perf_counter() - start) * 1000)
            assert not reply["result"]["isError"] and len(json.loads(reply["result"]["content"][0]["text"])) == 20
        http_conn.close()

        # Through the page bridge, timed in the page.
        bridge = app.driver.execute_async_script("""
            const [calls, args, done] = arguments;
            const once = () => new Promise((resolve) => {
              const id = "b" + Math.random();
              const onMessage = (e) => {
                const m = JSON.parse(e.detail);
                if (m.kind === "reply" && m.id === id) { window.removeEventListener("orvendix:message", onMessage); resolve(m); }
              };
              window.addEventListener("orvendix:message", onMessage);
              window.dispatchEvent(new CustomEvent("orvendix:call", { detail: JSON.stringify({ id, cmd: "find_documents", args }) }));
            });
            (async () => {
              const times = [];
              for (let i = 0; i < calls + 20; i++) {
                const start = performance.now();
                const m = await once();
                if (!m.ok || m.value.docs.length !== 20) { done({ error: JSON.stringify(m.value) }); return; }
                if (i >= 20) times.push(performance.now() - start);
              }
              done(times);
            })();
            """, CALLS, {"connId": conn["connId"], "db": db, "coll": "items", "query": {"limit": 20}})
        assert isinstance(bridge, list), bridge
    finally:
        app.close()
        server.drop_database(db)
        server.close()

    rows = [("MCP tools/call find (20 docs)", mcp), ("page bridge find_documents (20 docs)", bridge)]
    print(f"{'':40} {'median ms':>10} {'p99 ms':>10}")
    for name, values in rows:
        print(f"{name:40} {statistics.median(values):10.2f} {percentile(values, 99):10.2f}")
    added = statistics.median(mcp) - statistics.median(bridge)
    print(f"{'endpoint adds (median - median)':40} {added:10.2f}   aim: < 2 ms")


if __name__ == "__main__":
    main()
