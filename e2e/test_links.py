"""Links and the URL opener: web and mail links go to the system's default handler, here a fake
browser registered in the test's data folder that records what it was asked to open."""
import os
import stat
import tempfile
import time
import unittest


from harness import App


def fake_browser(data_home, log):
    apps = os.path.join(data_home, "applications")
    os.makedirs(apps, exist_ok=True)
    script = os.path.join(data_home, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(script, stat.S_IRWXU)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
    with open(os.path.join(apps, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=fake-browser.desktop\n" for s in ("http", "https", "mailto")))


class LinksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        home = tempfile.mkdtemp(prefix="orvendix-links-")
        cls.log = os.path.join(home, "opened.txt")
        fake_browser(home, cls.log)
        cls.app = App(data_home=home)
        cls.d = cls.app.driver

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def opened(self, expected, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.log):
                with open(self.log) as f:
                    lines = f.read().split()
                if expected in lines:
                    return True
            time.sleep(0.1)
        return False

    def add_link(self, href, target=None):
        return self.d.execute_script(
            "const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'link';"
            " if (arguments[1]) a.target = arguments[1];"
            " a.style = 'position:fixed;top:40%;left:40%;z-index:99999;padding:20px;background:#fff';"
            " document.body.appendChild(a); return a;", href, target)

    def test_opener_operation(self):
        self.assertEqual(self.app.call("plugin:opener|open_url", {"url": "https://example.com/a"}), (True, None))
        self.assertTrue(self.opened("https://example.com/a"))

    def test_clicked_links_leave_for_the_browser_and_the_app_stays(self):
        link = self.add_link("https://example.com/blank", "_blank")
        link.click()
        self.assertTrue(self.opened("https://example.com/blank"))
        self.d.execute_script("arguments[0].remove()", link)

        # A plain link (no target) is not followed inside the window either.
        link = self.add_link("https://example.com/plain")
        link.click()
        self.assertTrue(self.opened("https://example.com/plain"))
        self.assertTrue(self.d.current_url.startswith("orvendix://app/"))
        self.d.execute_script("arguments[0].remove()", link)


if __name__ == "__main__":
    unittest.main()
