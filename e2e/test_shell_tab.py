"""The shell tab in the real window: the real mongosh (from scripts/setup) against the test
server in a real pseudo-terminal, and the setup panel downloading a build from a loopback HTTPS
release feed (tests/mock/https_feed.py, with a certificate authority made for the test)."""
import io
import json
import os
import re
import subprocess
import tarfile
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import ROOT, App

URI = os.environ.get("ORVENDIX_TEST_MONGO_URI")
MONGOSH_DIR = os.path.join(ROOT, ".tools", "mongosh", "node_modules", ".bin")
LANGUAGES = ("en", "es", "pt", "zh")


def testid(name):
    return f'[data-testid="{name}"]'


class WindowTest(unittest.TestCase):
    app = None

    @classmethod
    def start(cls, env):
        cls.app = App(env={"LANGUAGE": "en_US", **env})
        cls.d = cls.app.driver
        cls.app.wait_for(testid("frame-root"))
        WebDriverWait(cls.d, 20).until(lambda d: d.execute_script(
            "return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"))
        ok, conn = cls.app.call("connect", {"uri": URI, "name": "test server"})
        assert ok, conn
        cls.conn_id = conn["connId"]
        cls.d.execute_script("window.orvendixStore.getState().addConnection(arguments[0])", conn)

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()

    def wait(self, predicate, timeout=30):
        try:
            return WebDriverWait(self.d, timeout, poll_frequency=0.1).until(lambda d: predicate())
        except Exception:
            self.app.screenshot(f"failed-{self._testMethodName}.png")
            raise

    def finds(self, css):
        return self.d.find_elements(By.CSS_SELECTOR, css)

    def visible(self, css):
        return self.d.execute_script(
            "return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent) || null", css)

    def text(self, css):
        """The text of the first visible element (all of it, also where it is cut off), or ""."""
        element = self.visible(css)
        return self.d.execute_script("return arguments[0].textContent", element) if element else ""

    def set_language(self, code):
        self.visible(testid("language-button")).click()
        self.wait(lambda: self.visible(testid(f"language-item-{code}"))).click()

    def open_shell_from_sidebar(self):
        self.wait(lambda: self.visible(testid("connection-menu"))).click()
        item = self.wait(lambda: next((e for e in self.finds('[role="menuitem"]') if e.text == "Open MongoDB Shell"), None))
        item.click()

    def screen_text(self):
        """The rows the visible terminal draws."""
        return self.d.execute_script(
            "const t = [...document.querySelectorAll('[data-testid=shell-terminal]')].find((e) => e.offsetParent);"
            "const rows = t && t.querySelector('.xterm-rows');"
            "return rows ? [...rows.children].map((r) => r.textContent).join('\\n') : ''")

    def wait_screen(self, pattern, timeout=30):
        return self.wait(lambda: re.search(pattern, self.screen_text()), timeout)

    def keys(self, *keys):
        box = self.visible(".xterm-helper-textarea")
        box.send_keys(*keys)


@unittest.skipUnless(URI and os.path.exists(os.path.join(MONGOSH_DIR, "mongosh")), "needs the test server and mongosh")
class ShellTabTest(WindowTest):
    @classmethod
    def setUpClass(cls):
        # mongosh's newer completer samples collections with $sample, which the test server
        # lacks (it prints the server's refusal and never completes): the classic one here.
        cls.start({"PATH": MONGOSH_DIR + ":" + os.environ["PATH"], "USE_NEW_AUTOCOMPLETE": "0"})

    def test_the_real_shell_in_the_terminal(self):
        self.open_shell_from_sidebar()
        self.wait(lambda: self.visible(testid("shell-terminal")))
        self.wait_screen(r"test>")
        header = self.text(testid("shell-tab"))
        self.assertIn("mongosh 2.", header)
        self.assertIn("PATH", header)
        # The keyboard goes to the terminal when its tab shows.
        self.assertTrue(self.d.execute_script(
            "return document.activeElement && document.activeElement.classList.contains('xterm-helper-textarea')"))
        self.keys("db.runCommand({ping: 1})", Keys.ENTER)
        self.wait_screen(r"\{ ok: 1 \}")
        # Tab completion reaches the shell.
        self.keys("db.runComm", Keys.TAB)
        self.wait_screen(r"(?m)^test> db\.runCommand\s*$")
        self.keys(Keys.CONTROL, "u")  # (a second Ctrl+C at the prompt would end mongosh)
        # Ctrl+C interrupts a running loop.
        self.keys("while(true){}", Keys.ENTER)
        time.sleep(1)
        self.keys(Keys.CONTROL, "c")
        self.keys("print('after' + 'break')", Keys.ENTER)
        self.wait_screen(r"afterbreak", timeout=30)
        for code in LANGUAGES:
            self.set_language(code)
            self.app.screenshot(f"shell-terminal-{code}.png")
        self.set_language("en")

        # The child, and what restart, exit and reconnect do to it.
        def pid():
            self.keys(Keys.CONTROL, "l")
            self.keys("print('PID=' + process.pid)", Keys.ENTER)
            return int(self.wait_screen(r"PID=(\d+)").group(1))

        first = pid()
        self.visible('[title="Restart mongosh"]').click()
        self.wait(lambda: not os.path.exists(f"/proc/{first}"))
        self.wait_screen(r"test>")
        second = pid()
        self.assertNotEqual(first, second)
        self.keys("exit(3)", Keys.ENTER)
        self.wait_screen(r"mongosh exited \(code 3\)\.")
        reconnect = self.wait(lambda: next((b for b in self.finds("button") if b.text == "Reconnect"), None))
        reconnect.click()
        self.wait_screen(r"test>")
        third = pid()
        # Closing the tab ends the session and its child.
        self.d.execute_script("window.orvendixStore.getState().closeTabsWhere(() => true)")
        self.wait(lambda: not os.path.exists(f"/proc/{third}"))


def build_archive(path, top):
    """A release archive whose program runs the real mongosh."""
    script = f'#!/bin/sh\nexec "{os.path.join(MONGOSH_DIR, "mongosh")}" "$@"\n'.encode()
    with tarfile.open(path, "w:gz") as tar:
        info = tarfile.TarInfo(f"{top}/bin/mongosh")
        info.size, info.mode = len(script), 0o755
        tar.addfile(info, io.BytesIO(script))
        noise = os.urandom(3 * 1048576)  # a few progress steps
        info = tarfile.TarInfo(f"{top}/lib/noise")
        info.size = len(noise)
        tar.addfile(info, io.BytesIO(noise))


def sha256(path):
    return subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True).stdout.split()[0]


def feed(archive, checksum):
    return json.dumps({"versions": [{"version": "2.12.0", "downloads": [{
        "arch": "x86_64", "distro": "linux",
        "archive": {"type": "tgz", "url": "{origin}/dl/" + archive, "sha256": checksum}}]}]})


@unittest.skipUnless(URI and os.path.exists(os.path.join(MONGOSH_DIR, "mongosh")), "needs the test server and mongosh")
class SetupPanelTest(WindowTest):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="shell-feed-")
        archive = os.path.join(cls.dir, "mongosh.tgz")
        build_archive(archive, "mongosh-2.12.0-linux-x64")
        good = sha256(archive)
        # In turn: a slow download (cancelled), four with a wrong checksum (one per language), a
        # good one.
        routes = {
            "/feed": [{"body": feed("slow.tgz", good)}] + [{"body": feed("mongosh.tgz", "0" * 64)}] * 4 +
                     [{"body": feed("mongosh.tgz", good)}],
            "/dl/slow.tgz": {"file": archive, "piece": 65536, "pace": 0.2},
            "/dl/mongosh.tgz": {"file": archive},
        }
        cls.server = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tests", "mock", "https_feed.py"),
                                       cls.dir, json.dumps(routes)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = cls.server.stdout.readline().strip()
        # No mongosh anywhere the program looks: only system folders on the search path.
        cls.start({"PATH": "/usr/bin:/bin", "ORVENDIX_MONGOSH_FEED": f"https://127.0.0.1:{port}/feed",
                   "ORVENDIX_MONGOSH_ORIGIN": f"https://127.0.0.1:{port}/dl/",
                   "ORVENDIX_MONGOSH_CA_FILE": os.path.join(cls.dir, "ca.pem")})

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.stdin.close()
        cls.server.wait()
        subprocess.run(["rm", "-rf", cls.dir])

    def button(self, pattern):
        return self.wait(lambda: next((b for b in self.finds(f'{testid("mongosh-setup")} button')
                                       if re.search(pattern, b.text)), None))

    def test_download_with_progress_cancel_failures_and_success(self):
        self.open_shell_from_sidebar()
        self.wait(lambda: self.visible(testid("mongosh-setup")))
        for code in LANGUAGES:
            self.set_language(code)
            self.app.screenshot(f"shell-setup-{code}.png")
        self.set_language("en")

        self.button("Download official mongosh").click()
        self.wait(lambda: re.search(r"[1-9]\d* MB of 3", self.text(testid("job-progress"))))
        self.app.screenshot("shell-setup-progress-en.png")
        self.button("^Cancel$").click()
        self.wait(lambda: "Operation cancelled" in self.text('[role="alert"]'))

        labels = {"en": "Download official mongosh", "es": "Descargar el mongosh oficial",
                  "pt": "Baixar o mongosh oficial", "zh": "下载官方 mongosh"}
        corrupted = {"en": "corrupted", "es": "dañado", "pt": "corrompido", "zh": "已损坏"}
        for code in LANGUAGES:
            self.set_language(code)
            self.button(labels[code]).click()
            self.wait(lambda: corrupted[code] in self.text('[role="alert"]'))
            self.assertIn("expected 0000", self.text('[role="alert"]'))
            self.app.screenshot(f"shell-setup-checksum-{code}.png")
        self.set_language("en")

        self.button("Download official mongosh").click()
        self.wait(lambda: self.visible(testid("shell-terminal")), timeout=60)
        self.wait_screen(r"test>", timeout=60)
        self.assertIn("mongosh 2.12.0 · downloaded", self.text(testid("shell-tab")))


if __name__ == "__main__":
    unittest.main()
