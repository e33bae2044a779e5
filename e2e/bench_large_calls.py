"""Memory after large calls in the real window: the program's resident memory at rest, right
after 60 calls that each carry 10 MB of arguments, and after two idle seconds. Two kinds of call:
one the back end refuses at once (the text only travels in and is read) and inserts of one
10 MB document into the test server (the text becomes BSON and goes through the driver).
Run it under scripts/test-env."""
import json
import os
import time

from harness import App

CALLS = int(os.environ.get("BENCH_CALLS", "60"))
MB = 10

# The arguments are made in the page: sending 10 MB through WebDriver per call would measure it.
CALL = """
const [cmd, template, megabytes, done] = arguments;
const big = "x".repeat(megabytes * 1000 * 1000);
const args = JSON.parse(template, (key, value) => typeof value === "string" ? value.replace("@BIG@", big) : value);
const id = "bench-" + Math.random();
const onMessage = (e) => {
  const m = JSON.parse(e.detail);
  if (m.kind === "reply" && m.id === id) {
    window.removeEventListener("orvendix:message", onMessage);
    done(m.ok);
  }
};
window.addEventListener("orvendix:message", onMessage);
window.dispatchEvent(new CustomEvent("orvendix:call", { detail: JSON.stringify({ id, cmd, args }) }));
"""


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run(app, label, cmd, args):
    pid = app.program_pid()
    app.driver.set_script_timeout(120)
    before = rss_mb(pid)
    peak = before
    for _ in range(CALLS):
        app.driver.execute_async_script(CALL, cmd, json.dumps(args), MB)
        peak = max(peak, rss_mb(pid))
    after = rss_mb(pid)
    time.sleep(2)
    idle = rss_mb(pid)
    print(f"{label:<28} before {before:7.0f} MB   peak {peak:7.0f} MB   after {after:7.0f} MB   idle {idle:7.0f} MB")


def main():
    app = App()
    try:
        app.call("plugin:app|version")
        print(f"{CALLS} calls of {MB} MB each, resident memory of the program:")
        run(app, "refused at once", "cancel_job", {"jobId": "j", "extra": "@BIG@"})
        uri = os.environ.get("ORVENDIX_TEST_MONGO_URI")
        if uri:
            ok, conn = app.call("connect", {"uri": uri})
            assert ok, conn
            run(app, "insert of one document", "insert_documents",
                {"connId": conn["connId"], "db": "bench_large", "coll": "calls", "documents": '{"s": "@BIG@"}'})
            app.call("drop_database", {"connId": conn["connId"], "db": "bench_large"})
    finally:
        app.close()


if __name__ == "__main__":
    main()
