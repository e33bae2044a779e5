"""The frame in the real window: splash, languages, about dialog."""
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import App

LANGUAGES = {"en": "Disconnected", "es": "Desconectado", "pt": "Desconectado", "zh": "未连接"}


def testid(name):
    return f'[data-testid="{name}"]'


class FrameTest(unittest.TestCase):
    def setUp(self):
        self.app = App(env={"LANGUAGE": "en_US"})
        self.d = self.app.driver

    def tearDown(self):
        self.app.close()

    def frame_shown(self):
        self.app.wait_for(testid("frame-root"))
        # Checked in one script: the splash may leave the document between two WebDriver calls.
        WebDriverWait(self.d, 10).until(lambda d: d.execute_script(
            "const s = document.querySelector('[data-testid=splash]');"
            " return !s || getComputedStyle(s).display === 'none' || getComputedStyle(s).opacity === '0'"))

    def choose_language(self, code):
        self.d.find_element(By.CSS_SELECTOR, testid("language-button")).click()
        self.app.wait_for(testid(f"language-item-{code}")).click()
        WebDriverWait(self.d, 15).until(
            lambda d: d.find_element(By.CSS_SELECTOR, testid("status-disconnected")).text == LANGUAGES[code])

    def visible_text(self):
        return self.d.find_element(By.TAG_NAME, "body").text

    def test_splash_gives_way_to_the_frame(self):
        self.frame_shown()
        self.assertTrue(self.d.find_element(By.CSS_SELECTOR, testid("status-bar")).is_displayed())

    def test_fonts_are_the_lists_installed_families(self):
        self.frame_shown()
        # The shell leaves out the families this machine lacks (none of the named ones is installed
        # here); the tokens keep their declared lists, and text and code use the installed ones.
        fonts = self.d.execute_script("""
            const root = getComputedStyle(document.documentElement);
            const code = document.createElement('code');
            document.body.append(code);
            const out = { token: root.getPropertyValue('--font-sans').trim(), body: getComputedStyle(document.body).fontFamily,
                          code: getComputedStyle(code).fontFamily };
            code.remove();
            return out;""")
        self.assertEqual(fonts, {"token": '"Inter", "Segoe UI", system-ui, sans-serif',
                                 "body": "system-ui, sans-serif", "code": "monospace"})

    def test_language_menu_switches_texts_and_survives_a_restart(self):
        self.frame_shown()
        texts = {}
        for code in LANGUAGES:
            self.choose_language(code)
            texts[code] = self.visible_text()
            self.app.screenshot(f"frame-{code}.png")
        # Every language shows its own texts; Spanish and Portuguese share a few words, not all.
        self.assertEqual(len(set(texts.values())), 4)
        for word in ("Disconnected",):
            for code in ("es", "pt", "zh"):
                self.assertNotIn(word, texts[code])

        self.choose_language("es")
        data_home = self.app.data_home
        self.app.close()
        self.app = App(data_home=data_home)
        self.d = self.app.driver
        self.frame_shown()
        self.assertEqual(self.d.find_element(By.CSS_SELECTOR, testid("status-disconnected")).text, "Desconectado")
        self.assertEqual(self.d.execute_script("return localStorage.getItem('qndx.lang')"), "es")

    def test_editor_waits_for_a_connection(self):
        self.frame_shown()
        # The connection screen shows no editor: its chunk (which brings its stylesheet) must not
        # load at start, even once the page has been idle longer than an idle preload waits.
        time.sleep(5)
        self.assertFalse(self.d.execute_script(
            "return [...document.styleSheets].some((s) => /\\/monaco-[^/]*\\.css$/.test(s.href || ''))"))
        self.assertEqual(self.d.execute_script(
            "return performance.getEntriesByType('resource').filter((e) => /\\/monaco-/.test(e.name)).length"), 0)

    def test_first_start_follows_the_system_language(self):
        for language, code in (("pt_BR", "pt"), ("zh_CN", "zh")):
            self.app.close()
            self.app = App(env={"LANGUAGE": language})
            self.d = self.app.driver
            self.frame_shown()
            self.assertEqual(self.d.find_element(By.CSS_SELECTOR, testid("status-disconnected")).text, LANGUAGES[code])

    def test_about_dialog_shows_the_version(self):
        self.frame_shown()
        self.d.find_element(By.CSS_SELECTOR, testid("about-button")).click()
        version = self.app.wait_for(testid("about-version"))
        WebDriverWait(self.d, 15).until(lambda d: "0.2.2" in version.text)
        self.assertTrue(self.d.find_element(By.CSS_SELECTOR, testid("about-dialog")).is_displayed())


if __name__ == "__main__":
    unittest.main()
