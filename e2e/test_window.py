"""The window stays on the app: no WebKit menu on a right click, no reload, no history step."""
import subprocess
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from harness import AppTestCase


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


if __name__ == "__main__":
    unittest.main()
