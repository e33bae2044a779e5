"""Drives the real program window through WebKitWebDriver.

Needs a display (DISPLAY) and a private session bus; scripts/test-env provides both. Every test
gets a fresh data folder unless it asks to keep one across a restart.
"""
import json
import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("ORVENDIX_BINARY", os.path.join(ROOT, "build", "orvendix"))
ARTIFACTS = os.path.join(ROOT, "build", "e2e")
SESSION_TIMEOUT = 90  # a session with a program that never allows automation hangs for ever


def capture_display(path, x, y, width, height):
    """Saves a rectangle of the test display as a PNG."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    Gdk.init([])
    Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height).savev(path, "png", [], [])


def process_start_epoch(pid):
    """When a process started, in seconds since the epoch."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    since_boot = int(fields[19]) / os.sysconf("SC_CLK_TCK")  # field 22: start time in ticks since boot
    # Measured back from now on the boot clock: /proc/stat's btime is rounded to whole seconds.
    return time.time() - (time.clock_gettime(time.CLOCK_BOOTTIME) - since_boot)


def pss_mib(pid, children=True):
    """Proportional set size of `pid` and every process under it (WebKit's), in MiB."""
    total = 0
    for p in descendants(pid) if children else [pid]:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += next((int(line.split()[1]) for line in f if line.startswith("Pss:")), 0)
        except OSError:
            pass
    return total / 1024


def descendants(pid):
    """`pid` and every process under it."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    kids = {}
    for line in out.split("\n"):
        if line.strip():
            p, pp = map(int, line.split())
            kids.setdefault(pp, []).append(p)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(kids.get(p, []))
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout=40):
    """The first truthy value of check(), asked again until timeout seconds have passed."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out")


class App:
    """One run of the program under WebDriver."""

    def __init__(self, data_home=None, env=None, unset=(), binary=None, browser_name="Orvendix"):
        self.data_home = data_home or tempfile.mkdtemp(prefix="orvendix-e2e-")
        self.port = free_port()
        environment = dict(os.environ)
        environment["XDG_DATA_HOME"] = self.data_home
        # The update check must not reach out of the test machine: nothing listens on port 9.
        environment["ORVENDIX_UPDATE_FEED"] = "https://127.0.0.1:9/latest.json"
        environment.update(env or {})
        for name in unset:
            environment.pop(name, None)
        self.binary = binary or BINARY
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=environment,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self._wait_for_port()
        options = webdriver.WebKitGTKOptions()
        options.binary_location = self.binary
        options.add_argument("--automation")
        options.set_capability("browserName", browser_name)
        result = {}

        def connect():
            try:
                result["driver"] = webdriver.Remote(
                    command_executor=f"http://127.0.0.1:{self.port}", options=options)
            except Exception as e:  # reported below
                result["error"] = e

        t = threading.Thread(target=connect, daemon=True)
        t.start()
        t.join(SESSION_TIMEOUT)
        if "driver" not in result:
            self.close()
            raise RuntimeError(f"no WebDriver session: {result.get('error', 'timed out')}")
        self.driver = result["driver"]
        self.driver.set_script_timeout(30)

    def _wait_for_port(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not start")

    def call(self, cmd, args=None):
        """Calls a command or built-in operation through the page bridge, as the page's own code
        does; returns (ok, value)."""
        reply = self.driver.execute_async_script(
            """
            const [cmd, args, done] = arguments;
            const id = "e2e-" + Math.random();
            const onMessage = (e) => {
              const m = JSON.parse(e.detail);
              if (m.kind === "reply" && m.id === id) {
                window.removeEventListener("orvendix:message", onMessage);
                done(JSON.stringify([m.ok, m.value]));
              }
            };
            window.addEventListener("orvendix:message", onMessage);
            window.dispatchEvent(new CustomEvent("orvendix:call", { detail: JSON.stringify({ id, cmd, args }) }));
            """, cmd, args or {})
        return tuple(json.loads(reply))

    def wait_for(self, css, timeout=30):
        return WebDriverWait(self.driver, timeout).until(lambda d: d.find_element(By.CSS_SELECTOR, css))

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        # The frame shown right after a change may be the previous one: wait two animation frames.
        self.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        # Read from the display, as the user sees it: WebKit's own snapshot never answers when the
        # page is drawn without layer compositing (what the program picks on a machine without a GPU).
        x, y, width, height = self.driver.execute_script(
            "return [window.screenX, window.screenY, window.innerWidth, window.innerHeight]")
        capture_display(os.path.join(ARTIFACTS, name), x, y, width, height)

    def close(self):
        try:
            if getattr(self, "driver", None):
                self.driver.quit()
        except Exception:
            pass
        # Let the program and WebKit's helper processes end on their own first: killing the
        # storage process early loses the page's last local-storage writes.
        deadline = time.time() + 10
        while time.time() < deadline and len(self._group()) > 1:
            time.sleep(0.1)
        try:
            os.killpg(self.driver_process.pid, 9)
        except OSError:
            pass
        self.driver_process.wait()

    def program_pid(self):
        """The program's own process, started by the driver (WebKit's helpers run under it)."""
        name = os.path.basename(self.binary)
        for pid in descendants(self.driver_process.pid):
            try:
                if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == name:
                    return pid
            except OSError:
                pass
        raise RuntimeError(f"{name} is not running")

    def _group(self):
        out = subprocess.run(["pgrep", "-g", str(self.driver_process.pid)], capture_output=True, text=True).stdout
        return out.split()


class AppTestCase(unittest.TestCase):
    """Starts one program for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.app = App()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
