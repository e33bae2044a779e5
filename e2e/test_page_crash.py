"""The page's web process ends (a crash, the system's memory killer) while the program runs: the
window loads the page again and it takes up the back end's state, and a page that keeps dying
gives way to a native notice. The web process is killed for real (SIGKILL, found under the
program in the process tree), as the system's memory killer would.
"""
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.support.ui import WebDriverWait

from harness import ARTIFACTS, ROOT, App, capture_display, descendants, free_port, wait_until

URI = os.environ.get("ORVENDIX_TEST_MONGO_URI")
MONGOSH_DIR = os.path.join(ROOT, ".tools", "mongosh", "node_modules", ".bin")
NAME = "kept across a crash"
COLOUR = "#c792ea"  # a palette colour no other part of the workspace shows
TOKEN = "cd" * 32


def testid(name):
    return f'[data-testid="{name}"]'


def web_processes(app):
    """The program's WebKitWebProcess children (the page's process)."""
    found = []
    for pid in descendants(app.program_pid()):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "WebKitWebProcess":
                found.append(pid)
        except OSError:
            pass
    return found


def kill_page(app):
    """Kills the page's web process; its pid."""
    pids = web_processes(app)
    assert len(pids) == 1, pids
    os.kill(pids[0], signal.SIGKILL)
    deadline = time.time() + 10
    while os.path.exists(f"/proc/{pids[0]}") and time.time() < deadline:
        time.sleep(0.05)
    return pids[0]


def page_ready(d):
    """True once a page answers WebDriver and its frame is up (the driver errs while it reloads)."""
    try:
        return d.execute_script("return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"
                                " && !!document.querySelector('[data-testid=frame-root]')")
    except WebDriverException:
        return False


def painted(colour):
    """How many pixels of the window's top left corner (where the sidebar lists the connections)
    show `colour` ("#rrggbb") over the background, at least half covering it (icons are thin,
    antialiased strokes)."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, "page-again.png")
    capture_display(path, 0, 0, 480, 360)
    from collections import Counter
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    pixels, stride, step = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    seen = Counter(bytes(pixels[y * stride + x * step:y * stride + x * step + 3])
                   for y in range(image.get_height()) for x in range(image.get_width()))
    background = seen.most_common(1)[0][0]
    want = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
    count = 0
    for rgb, n in seen.items():
        # The share of the colour in a blend with the background, channel by channel.
        shares = [(rgb[c] - background[c]) / (want[c] - background[c]) for c in range(3) if want[c] != background[c]]
        if shares and min(shares) >= 0.5 and max(shares) - min(shares) <= 0.06:
            count += n
    return count


def shells(app):
    """The program's mongosh processes (the terminals' shells)."""
    found = []
    for pid in descendants(app.program_pid()):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"mongosh" in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


@unittest.skipUnless(URI, "needs the test server (scripts/test-env)")
class PageCrashTest(unittest.TestCase):
    """WebDriver ends its session when the page's process dies: after the kill, the new page is
    seen through the MCP endpoint, whose instructions name the connection the page shows (the
    view the page publishes, built from the same list the sidebar shows)."""

    def setUp(self):
        self.mcp_port = free_port()
        home = tempfile.mkdtemp(prefix="orvendix-e2e-")
        folder = os.path.join(home, "com.quendrax.app")
        os.makedirs(folder)
        with open(os.path.join(folder, "ai-settings.json"), "w") as f:
            json.dump({"mcpEnabled": True, "mcpPort": self.mcp_port, "mcpToken": TOKEN}, f)
        # The notice follows the user's languages, as the page does by default: seen in Portuguese.
        language = "pt_BR" if self._testMethodName.endswith("notice") else "en_US"
        self.app = App(data_home=home, env={"LANGUAGE": language, "PATH": MONGOSH_DIR + ":" + os.environ["PATH"]})
        WebDriverWait(self.app.driver, 30).until(page_ready)

    def tearDown(self):
        self.app.close()

    def instructions(self):
        """What the MCP endpoint tells an outside client now, the page's focus line included."""
        out = subprocess.run(["node", os.path.join(ROOT, "e2e", "mcp_session.mjs"),
                              f"http://127.0.0.1:{self.mcp_port}/mcp", TOKEN, "[]"],
                             capture_output=True, text=True, timeout=60).stdout
        first = json.loads(out.split("\n")[0])
        self.assertEqual(first["step"], "initialize", out)
        return first["instructions"]

    def test_the_page_comes_back_and_shows_the_connection_still_open(self):
        # Connected in the back end only (with the colour the form sends): the page still shows
        # the connection screen.
        ok, conn = self.app.call("connect", {"uri": URI, "name": NAME, "color": COLOUR})
        self.assertTrue(ok, conn)
        shown = f'"{NAME}" (connection_id {conn["connId"]})'
        time.sleep(1)  # past the page's publishing delay
        self.assertNotIn(shown, self.instructions())
        # A terminal of the page: its shell runs in the back end.
        ok, shell = self.app.call("shell_open", {"connId": conn["connId"], "cols": 80, "rows": 24,
                                                 "onEvent": {"__channel": "terminal-of-the-dead-page"}})
        self.assertTrue(ok, shell)
        wait_until(lambda: shells(self.app), timeout=60)

        dead = kill_page(self.app)
        # A new page loads, asks what is open, shows the connection and says so, in its name and
        # colour (the sidebar's server icon; the connection screen and its swatches are gone).
        wait_until(lambda: shown in self.instructions(), timeout=60)
        wait_until(lambda: painted(COLOUR) >= 20, timeout=15)
        self.assertNotIn(dead, web_processes(self.app))
        self.assertEqual(len(web_processes(self.app)), 1)
        # The terminal went with its tab: nothing could reach its shell again.
        wait_until(lambda: not shells(self.app), timeout=15)
        # The connection is the one made before the kill, still open.
        out = subprocess.run(
            ["node", os.path.join(ROOT, "e2e", "mcp_session.mjs"), f"http://127.0.0.1:{self.mcp_port}/mcp", TOKEN,
             json.dumps([{"name": "list_databases", "arguments": {"connection_id": conn["connId"]}}])],
            capture_output=True, text=True, timeout=60).stdout
        listed = json.loads(out.strip().split("\n")[-1])
        self.assertEqual(listed["step"], "call", out)
        self.assertFalse(listed["result"]["isError"], listed)

    def test_a_saved_connection_comes_back_as_its_entry_is_now(self):
        ok, entry = self.app.call("save_connection", {"input": {"name": "as saved", "uri": URI, "color": "#4cc3ff"}})
        self.assertTrue(ok, entry)
        ok, conn = self.app.call("connect_saved", {"id": entry["id"]})
        self.assertTrue(ok, conn)
        # Renamed and recoloured while open, then the page dies.
        ok, _ = self.app.call("save_connection", {"input": {"id": entry["id"], "name": "renamed", "uri": URI,
                                                            "color": COLOUR}})
        self.assertTrue(ok)
        kill_page(self.app)
        wait_until(lambda: f'"renamed" (connection_id {conn["connId"]})' in self.instructions(), timeout=60)
        wait_until(lambda: painted(COLOUR) >= 20, timeout=15)

    def test_a_page_that_keeps_dying_gives_way_to_a_notice(self):
        # Three deaths within a minute are loaded again; the fourth is not.
        for _ in range(3):
            dead = kill_page(self.app)
            wait_until(lambda: [p for p in web_processes(self.app) if p != dead], timeout=60)
            time.sleep(1)
        kill_page(self.app)
        time.sleep(3)
        self.assertEqual(web_processes(self.app), [])
        # The window shows the native notice (its text and button) in the page's place.
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, "page-notice.png")
        capture_display(path, 0, 0, 1440, 900)
        from gi.repository import GdkPixbuf
        pixels = GdkPixbuf.Pixbuf.new_from_file(path).get_pixels()
        colours = {pixels[i:i + 3] for i in range(0, len(pixels) - 3, 3)}
        self.assertGreater(len(colours), 8)


if __name__ == "__main__":
    unittest.main()
