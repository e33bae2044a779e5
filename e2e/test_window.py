"""The window stays on the app: no WebKit menu on a right click, no reload, no history step; and
it is dark from its first frame."""
import os
import subprocess
import tempfile
import time
import unittest

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from harness import BINARY, App, AppTestCase


def x_windows():
    """The ids of every X window on the display."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")}


class WindowTest(AppTestCase):
    def test_right_click_shows_no_webkit_menu(self):
        body = self.app.wait_for("#root")
        before = x_windows()
        ActionChains(self.app.driver).context_click(body).perform()
        time.sleep(0.5)  # a menu would be mapped by now; this is a wait, not a measurement
        self.assertEqual(x_windows() - before, set(), "a native menu window appeared")
        ActionChains(self.app.driver).send_keys("\ue00c").perform()  # Escape, should anything be open

    def test_no_reload_and_no_history_navigation(self):
        self.app.wait_for("#root")
        self.app.driver.execute_script("window.__stays = 1; history.pushState({}, '', '#step');")
        for script in ("location.reload()", "history.back()", "location.href = 'about:blank'",
                       "location.href = 'https://example.com/'"):
            with self.subTest(script=script):
                self.app.driver.execute_script(script)
                time.sleep(0.5)
                self.assertEqual(self.app.driver.execute_script("return window.__stays"), 1)


class FirstFrameTest(unittest.TestCase):
    def test_window_is_dark_from_its_first_frame(self):
        """Samples the middle of the window on the screen from the moment it maps: the first colour
        shown is the theme's background, never the toolkit's light grey. Starting, showing the
        window and then the page logs no toolkit warning."""
        env = dict(os.environ, XDG_DATA_HOME=tempfile.mkdtemp(prefix="orvendix-e2e-"),
                   ORVENDIX_UPDATE_FEED="https://127.0.0.1:9/latest.json")
        log = tempfile.TemporaryFile(mode="w+")
        program = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=log)
        root = Gdk.get_default_root_window()
        first = None
        try:
            deadline = time.time() + 20
            while first is None and time.time() < deadline:
                shot = Gdk.pixbuf_get_from_window(root, 700, 450, 1, 1)
                colour = tuple(shot.get_pixels()[:3])
                if colour != (0, 0, 0):  # the bare screen until the window maps
                    first = colour
                time.sleep(0.01)
            time.sleep(2)  # the page loads and joins the window; a wait, not a measurement
        finally:
            program.terminate()
            program.wait()
        self.assertIsNotNone(first, "the window never showed")
        self.assertEqual(first, (0x0E, 0x13, 0x18))
        log.seek(0)
        self.assertNotRegex(log.read(), r"-(CRITICAL|WARNING) \*\*")


class NoLanguageTest(unittest.TestCase):
    def test_page_renders_when_the_environment_names_no_language(self):
        # With only the POSIX locale (LANG=C.UTF-8, common in containers) WebKit would report "C",
        # which is no language tag: Intl throws on it and the page stayed on its splash.
        app = App(env={"LANG": "C.UTF-8"}, unset=("LANGUAGE", "LC_ALL", "LC_MESSAGES"))
        try:
            app.wait_for("#root > *")
            self.assertEqual(app.driver.execute_script("return navigator.languages"), ["en-US"])
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
