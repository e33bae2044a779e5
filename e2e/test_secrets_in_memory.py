"""No copy of a password outlives its use: after a full cycle through the real window (create the
vault, save a connection with its password, open it saved and typed, test it, query, disconnect,
lock the vault), the program's memory is read back and must not hold the password anywhere, in
freed heap chunks included."""
import json
import os
import struct
import unittest
from urllib.parse import urlparse

from harness import App

MONGO_URI = os.environ.get("ORVENDIX_TEST_MONGO_URI", "")
HOST = urlparse(MONGO_URI).netloc

# The secrets are made in the page from a seed, so that they never travel through WebDriver (its
# automation session in the program's own process would keep copies the program does not own).
CALL = """
const [cmd, template, seed, done] = arguments;
const secret = (tag) => [...(seed + tag)].reverse().join("");
const args = JSON.parse(template.replace(/@@(\\w+)@@/g, (_, tag) => secret(tag)));
const id = "e2e-" + Math.random();
const onMessage = (e) => {
  const m = JSON.parse(e.detail);
  if (m.kind === "reply" && m.id === id) {
    window.removeEventListener("orvendix:message", onMessage);
    // A revealed secret goes back to the test only as a mark, for the same reason.
    done(JSON.stringify([m.ok, m.value]).replace(new RegExp("\\\\w*" + secret(""), "g"), "<secret>"));
  }
};
window.addEventListener("orvendix:message", onMessage);
window.dispatchEvent(new CustomEvent("orvendix:call", { detail: JSON.stringify({ id, cmd, args }) }));
"""
SEED = "Qx7Lm2Zr9Kd4"


def secret(tag):
    return (SEED + tag)[::-1]


ARENA = 64 << 20  # glibc's thread arenas: 64 MiB-aligned heaps that begin with their heap_info


def heap_regions(pid):
    """The memory the program's own code writes to: glibc's main heap and thread arenas (where
    libbson and libmongoc, Boost.JSON, the standard library and GLib allocate) and the threads'
    stacks. The web engine's own heap is left out: WebKit copies what the page posts there
    itself, out of the program's reach (docs/decisions.md)."""
    previous_end, previous_guard = 0, False
    with open(f"/proc/{pid}/maps") as f, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in f:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            name = fields[5] if len(fields) > 5 else ""
            after_guard = previous_guard and previous_end == start
            previous_end, previous_guard = end, fields[1].startswith("---") and not name
            if not fields[1].startswith("rw"):
                continue
            if name in ("[heap]", "[stack]"):
                yield start, end, name
            elif name:
                continue
            elif start % ARENA == 0 and end - start <= ARENA:
                mem.seek(start)
                arena, _, size = struct.unpack("<3Q", mem.read(24))  # heap_info: ar_ptr, prev, size
                if start < arena < start + ARENA and size <= end - start:
                    yield start, end, "arena"
            elif after_guard and end - start <= 16 << 20:
                yield start, end, "thread stack"


def find_in_memory(pid, needles):
    """Where each needle occurs in the program's heap, as (needle, region name)."""
    chunk, overlap = 1 << 24, max(map(len, needles))
    found = []
    with open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for start, end, name in heap_regions(pid):
            tail = b""
            for at in range(start, end, chunk):
                try:
                    mem.seek(at)
                    data = tail + mem.read(min(chunk, end - at))
                except (OSError, ValueError, OverflowError):
                    break
                for needle in needles:
                    found += [(needle, name)] * data.count(needle)
                tail = data[-(overlap - 1):]
    return found


def can_read_memory_of_others():
    try:
        with open("/proc/sys/kernel/yama/ptrace_scope") as f:
            return f.read().strip() == "0" or os.geteuid() == 0
    except OSError:
        return True


@unittest.skipUnless(MONGO_URI, "needs the FerretDB test server (scripts/test-env)")
@unittest.skipUnless(can_read_memory_of_others(), "reading another process's memory is not allowed here")
class SecretsInMemoryTest(unittest.TestCase):
    def setUp(self):
        self.app = App(env={"LANGUAGE": "en_US"})

    def tearDown(self):
        self.app.close()

    def call(self, cmd, args):
        ok, value = json.loads(self.app.driver.execute_async_script(CALL, cmd, json.dumps(args), SEED))
        self.assertTrue(ok, f"{cmd}: {value}")
        return value

    def test_password_gone_after_disconnect_and_lock(self):
        # FerretDB's SQLite handler takes any PLAIN login.
        uri = lambda tag: f"mongodb://reader:@@{tag}@@@{HOST}/?authMechanism=PLAIN&authSource=%24external"
        self.call("vault_create", {"password": "@@vault@@", "remember": False})
        saved = self.call("save_connection", {"input": {"name": "saved", "uri": uri("saved")}})
        opened = [self.call("connect_saved", {"id": saved["id"]}),
                  self.call("connect", {"uri": uri("typed")}),
                  self.call("connect", {"uri": "mongodb://reader@" + HOST + "/?authMechanism=PLAIN&authSource=%24external",
                                        "savedId": saved["id"]})]
        self.call("test_connection", {"uri": uri("tested")})
        self.call("vault_authorize", {"password": "@@vault@@"})
        self.assertEqual(self.call("vault_reveal_connection", {"id": saved["id"]}), "<secret>")
        for conn in opened:
            self.call("list_databases", {"connId": conn["connId"]})
            self.call("disconnect", {"connId": conn["connId"]})
        self.call("vault_lock", {})

        needles = [secret(t).encode() for t in ("vault", "saved", "typed", "tested")]
        found = find_in_memory(self.app.program_pid(), needles)
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
