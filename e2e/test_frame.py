"""The frame in the real window: splash, languages, about dialog."""
import re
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
        # here) and names the family system-ui stands for in front of it; the tokens keep their
        # declared lists, and text and code use the installed ones.
        fonts = self.d.execute_script("""
            const root = getComputedStyle(document.documentElement);
            const code = document.createElement('code');
            document.body.append(code);
            const out = { token: root.getPropertyValue('--font-sans').trim(), body: getComputedStyle(document.body).fontFamily,
                          code: getComputedStyle(code).fontFamily };
            code.remove();
            return out;""")
        self.assertEqual(fonts["token"], '"Inter", "Segoe UI", system-ui, sans-serif')
        self.assertRegex(fonts["body"], r'^("[^"]+"|[\w-]+), system-ui, sans-serif$')
        self.assertEqual(fonts["code"], "monospace")
        # The named family is the one WebKit itself takes for system-ui: text sets alike in both,
        # at both weights (and unlike in another font: the width tells fonts apart).
        widths = self.d.execute_script("""
            const out = {};
            for (const family of [arguments[0], 'system-ui', 'monospace']) for (const weight of ['400', '700']) {
              const span = document.createElement('span');
              Object.assign(span.style, { fontFamily: family, fontWeight: weight, fontSize: '20px' });
              span.textContent = 'The quick brown fox jumps over the lazy dog 0123456789';
              document.body.append(span);
              (out[family] ??= []).push(span.getBoundingClientRect().width);
              span.remove();
            }
            return Object.values(out);""", fonts["body"].split(",")[0])
        named, system_ui, mono = widths
        self.assertEqual(named, system_ui)
        self.assertNotEqual(named, mono)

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

    def test_first_screen_loads_no_editor_or_workspace(self):
        self.frame_shown()
        # The program has not loaded the driver or the HTTP client: they load with their first use.
        with open(f"/proc/{self.app.program_pid()}/maps") as f:
            maps = f.read()
        self.assertNotIn("libmongoc", maps)
        self.assertNotIn("libcurl", maps)
        # The connection screen shows no editor: its chunk (which brings its stylesheet) must not
        # load at start, even once the page has been idle longer than an idle preload waits.
        time.sleep(5)
        self.assertFalse(self.d.execute_script(
            "return [...document.styleSheets].some((s) => /\\/monaco-[^/]*\\.css$/.test(s.href || ''))"))
        # Nor is the code of the editor, the sidebar, the tabs or the copilot panel among what the
        # entry script imports before the first frame: the files the page itself is served, read
        # from it.
        files = self.d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const seen = new Map();
              const todo = [document.querySelector('script[type=module]').src];
              while (todo.length) {
                const url = todo.pop();
                if (seen.has(url)) continue;
                const text = await (await fetch(url)).text();
                seen.set(url, text);
                // Static imports only: `import("...")` loads later.
                for (const m of text.matchAll(/(?<![\\w$.])import\\s*(?:[\\w$\\s{},*]+?from\\s*)?["'`]([^"'`]+\\.js)["'`]/g))
                  todo.push(new URL(m[1], url).href);
              }
              return [...seen].map(([url, text]) => [url.split('/').pop(), text]);
            })().then(done, (e) => done(String(e)));""")
        self.assertIsInstance(files, list, files)
        names = [name for name, _ in files]
        self.assertTrue(any(name.startswith("index-") for name in names), names)
        self.assertFalse([name for name in names if name.startswith("monaco-")], names)
        for testid in ("tab-strip", "sidebar-filter", "copilot-panel"):
            quoted = re.compile(f"[\"'`]{testid}[\"'`]")
            self.assertFalse([name for name, text in files if quoted.search(text)], testid)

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
