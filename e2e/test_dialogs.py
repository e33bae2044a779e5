"""Keyboard and pointer behaviour of the frame in the real window: the about dialog keeps Tab
inside and gives the focus back, the language menu works from the keyboard, and a text field's
right click shows the page's own Cut / Copy / Paste menu."""
import os
import unittest

from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import App

LANGUAGES = {
    "en": ("About Orvendix", ["Cut", "Copy", "Paste", "Select all"], "Could not check for a new version"),
    "es": ("Acerca de Orvendix", ["Cortar", "Copiar", "Pegar", "Seleccionar todo"],
           "No se pudo comprobar si hay una versión nueva"),
    "pt": ("Sobre o Orvendix", ["Recortar", "Copiar", "Colar", "Selecionar tudo"],
           "Não foi possível verificar se há versão nova"),
    "zh": ("关于 Orvendix", ["剪切", "复制", "粘贴", "全选"], "无法检查是否有新版本"),
}

# Where the focus is, told in one script: inside the open dialog, and which element.
FOCUS = """
const a = document.activeElement;
const dialog = document.querySelector('[role=dialog]');
return {
  inDialog: !!dialog && dialog.contains(a),
  index: dialog ? [...dialog.querySelectorAll('button')].indexOf(a) : -1,
  ring: !!a && a.matches(':focus-visible') && getComputedStyle(a).outlineStyle !== 'none',
  label: a ? (a.getAttribute('aria-label') || a.getAttribute('data-testid') || a.textContent || a.tagName).trim() : null,
  testid: a ? a.getAttribute('data-testid') : null,
};
"""


def testid(name):
    return f'[data-testid="{name}"]'


class DialogsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App(env={"LANGUAGE": "en_US"})
        cls.d = cls.app.driver
        cls.app.wait_for(testid("frame-root"))
        WebDriverWait(cls.d, 10).until(lambda d: d.execute_script(
            "return !document.querySelector('[data-testid=splash]')"))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def tearDown(self):
        # Leave no dialog or menu open for the next test.
        self.d.execute_script("document.querySelectorAll('[data-e2e]').forEach((e) => e.remove())")
        for _ in range(2):
            if self.d.find_elements(By.CSS_SELECTOR, "[role=dialog], [role=menu]"):
                self.keys(Keys.ESCAPE)

    def keys(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def focus(self):
        return self.d.execute_script(FOCUS)

    def choose_language(self, code):
        self.d.find_element(By.CSS_SELECTOR, testid("language-button")).click()
        self.app.wait_for(testid(f"language-item-{code}")).click()
        WebDriverWait(self.d, 10).until(
            lambda d: d.execute_script("return localStorage.getItem('qndx.lang')") == code)

    def open_about_by_keyboard(self):
        self.d.execute_script("arguments[0].focus()", self.d.find_element(By.CSS_SELECTOR, testid("about-button")))
        self.keys(Keys.ENTER)
        return self.app.wait_for(testid("about-dialog"))

    def test_tab_stays_inside_the_about_dialog_and_esc_gives_the_focus_back(self):
        dialog = self.open_about_by_keyboard()
        self.assertTrue(self.focus()["inDialog"])
        seen = []
        for key in [Keys.TAB] * 7 + [Keys.SHIFT + Keys.TAB] * 4:
            self.keys(key) if key == Keys.TAB else ActionChains(self.d).key_down(Keys.SHIFT).send_keys(
                Keys.TAB).key_up(Keys.SHIFT).perform()
            where = self.focus()
            self.assertTrue(where["inDialog"], f"focus left the dialog for {where['label']!r}")
            self.assertTrue(where["ring"], f"no focus ring on {where['label']!r}")
            seen.append(where["index"])
        # The close button, the update check and the footer's Close, round and round, both ways.
        self.assertEqual(seen, [0, 1, 2, 0, 1, 2, 0, 2, 1, 0, 2])

        # The dialog is named by its title, and the title has the dialog's own type, not the
        # status bar's small grey text.
        title = self.d.execute_script(
            "const d = arguments[0]; const t = document.getElementById(d.getAttribute('aria-labelledby'));"
            " const s = getComputedStyle(t); return [t.textContent, s.color, s.fontSize, !!t.closest('footer')]",
            dialog)
        self.assertEqual(title, ["About Orvendix", "rgb(213, 221, 229)", "14px", False])
        self.app.screenshot("about-en.png")

        self.keys(Keys.ESCAPE)
        WebDriverWait(self.d, 5).until(lambda d: not d.find_elements(By.CSS_SELECTOR, testid("about-dialog")))
        self.assertEqual(self.focus()["testid"], "about-button")

    def test_language_menu_from_the_keyboard(self):
        button = self.d.find_element(By.CSS_SELECTOR, testid("language-button"))
        self.d.execute_script("arguments[0].focus()", button)
        self.keys(Keys.ENTER)
        self.app.wait_for(testid("language-menu"))
        self.assertEqual(self.focus()["testid"], "language-item-en")
        self.keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN)
        self.assertEqual(self.focus()["testid"], "language-item-pt")
        self.app.screenshot("language-menu.png")
        self.keys(Keys.ESCAPE)
        WebDriverWait(self.d, 5).until(lambda d: not d.find_elements(By.CSS_SELECTOR, testid("language-menu")))
        self.assertEqual(self.focus()["testid"], "language-button")
        self.keys(Keys.ENTER)
        self.app.wait_for(testid("language-menu"))
        self.keys(Keys.ARROW_UP, Keys.ENTER)
        WebDriverWait(self.d, 5).until(lambda d: d.execute_script("return localStorage.getItem('qndx.lang')") == "zh")
        self.choose_language("en")

    def test_copilot_panel_from_the_keyboard(self):
        ActionChains(self.d).key_down(Keys.CONTROL).send_keys("i").key_up(Keys.CONTROL).perform()
        self.app.wait_for(testid("copilot-panel"))
        handle = self.d.find_element(By.CSS_SELECTOR, "[role=separator]")
        before = int(handle.get_attribute("aria-valuenow"))
        self.d.execute_script("arguments[0].focus()", handle)
        self.keys(Keys.ARROW_LEFT)
        self.assertEqual(int(handle.get_attribute("aria-valuenow")), before + 16)
        self.assertEqual(self.d.find_element(By.CSS_SELECTOR, testid("copilot-panel")).size["width"], before + 16)
        self.app.screenshot("copilot-panel.png")
        ActionChains(self.d).key_down(Keys.CONTROL).send_keys("i").key_up(Keys.CONTROL).perform()
        WebDriverWait(self.d, 5).until(lambda d: not d.find_elements(By.CSS_SELECTOR, testid("copilot-panel")))

    def test_text_fields_get_the_page_menu_in_every_language(self):
        field = self.d.execute_script(
            "const i = document.createElement('input'); i.className = 'field'; i.dataset.e2e = '1';"
            " i.style = 'position:fixed;top:20%;left:35%;width:240px;z-index:40';"
            " document.body.appendChild(i); return i;")
        for code, (about_title, labels, check_failed) in LANGUAGES.items():
            self.choose_language(code)
            ActionChains(self.d).context_click(field).perform()
            menu = self.app.wait_for("[role=menu]")
            items = [e.text for e in menu.find_elements(By.CSS_SELECTOR, "[role=menuitem]")]
            self.assertEqual(items, labels)
            self.app.screenshot(f"text-menu-{code}.png")
            self.keys(Keys.ESCAPE)
            WebDriverWait(self.d, 5).until(lambda d: not d.find_elements(By.CSS_SELECTOR, "[role=menu]"))

            self.open_about_by_keyboard()
            title = self.d.find_element(By.CSS_SELECTOR, "[role=dialog] h2").text
            self.assertEqual(title, about_title)
            # The test's feed address refuses connections: the failure reads as a sentence in the
            # user's language, with the network layer's own words below it.
            self.d.find_element(By.CSS_SELECTOR, testid("update-check")).click()
            # The previous language's failure may still be on screen until the new check answers.
            shown = lambda d: d.find_element(By.CSS_SELECTOR, testid("update-error")).text
            WebDriverWait(self.d, 30, ignored_exceptions=(NoSuchElementException, StaleElementReferenceException)).until(
                lambda d: shown(d) == check_failed, f"the check's failure never read {check_failed!r}")
            # Read as one script step: the detail's node may be replaced by a re-render between a
            # lookup and a read.
            detail = self.d.execute_script(
                "const e = document.querySelector('[data-testid=update-error-detail]'); return e ? e.textContent : ''")
            self.assertIn("127.0.0.1:9", detail)
            self.app.screenshot(f"about-{code}.png")
            self.keys(Keys.ESCAPE)
            WebDriverWait(self.d, 5).until(lambda d: not d.find_elements(By.CSS_SELECTOR, testid("about-dialog")))
        self.choose_language("en")

    def test_copy_and_paste_through_the_page_menu(self):
        field = self.d.execute_script(
            "const i = document.createElement('input'); i.dataset.e2e = '1'; i.value = 'orvendix-e2e';"
            " i.style = 'position:fixed;top:45%;left:35%;width:240px;z-index:40';"
            " document.body.appendChild(i); i.focus(); i.select(); return i;")
        ActionChains(self.d).context_click(field).perform()
        self.app.wait_for("[role=menu]")
        self.d.find_element(By.XPATH, "//*[@role='menuitem'][normalize-space()='Copy']").click()
        self.d.execute_script("arguments[0].value = ''; arguments[0].focus();", field)
        ActionChains(self.d).context_click(field).perform()
        self.app.wait_for("[role=menu]")
        self.d.find_element(By.XPATH, "//*[@role='menuitem'][normalize-space()='Paste']").click()
        WebDriverWait(self.d, 5).until(lambda d: field.get_attribute("value") == "orvendix-e2e")
        self.assertEqual(self.d.execute_script("return document.activeElement === arguments[0]", field), True)


class EditorLanguageTest(unittest.TestCase):
    """The code editor loads its messages in the user's language before it starts."""

    # The editor loads once a connection is open: open one as the connection screen does.
    @unittest.skipUnless(os.environ.get("ORVENDIX_TEST_MONGO_URI"), "needs the test server (scripts/test-env)")
    def test_the_editor_starts_in_the_user_language(self):
        app = App(env={"LANGUAGE": "es_ES"})
        try:
            app.wait_for(testid("frame-root"))
            WebDriverWait(app.driver, 20).until(lambda d: d.execute_script("return !!window.orvendixStore"))
            ok, conn = app.call("connect", {"uri": os.environ["ORVENDIX_TEST_MONGO_URI"], "name": "test server"})
            self.assertTrue(ok, conn)
            app.driver.execute_script("window.orvendixStore.getState().addConnection(arguments[0])", conn)
            # The editor loads once the page is idle; its stylesheet shows it has arrived.
            WebDriverWait(app.driver, 30).until(lambda d: d.execute_script(
                "return [...document.styleSheets].some((s) => /\\/monaco-[^/]*\\.css$/.test(s.href || ''))"))
            found = app.driver.execute_script(
                "return [globalThis._VSCODE_NLS_LANGUAGE, (globalThis._VSCODE_NLS_MESSAGES || [])[2]]")
            self.assertEqual(found, ["es", "Coincidir mayúsculas y minúsculas"])
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
