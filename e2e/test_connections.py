"""The connection screen and the vault in the real window, with the real back end, the FerretDB
test server and the Secret Service: the first-run road of a new user (create the vault, save a
connection with a password, connect, restart, unlock, back up, restore into a fresh data folder),
and each wrong input's error text in the four languages with nothing typed lost."""
import glob
import json
import os
import shutil
import socket
import tempfile
import unittest
from urllib.parse import urlparse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import App

MONGO_URI = os.environ.get("ORVENDIX_TEST_MONGO_URI", "")
HOST = urlparse(MONGO_URI).netloc
# FerretDB's SQLite handler takes any PLAIN login and refuses every SCRAM one.
PLAIN_URI = f"mongodb://reader:p%40ss%3Aw0rd@{HOST}/?authMechanism=PLAIN&authSource=%24external"
VAULT_PASSWORD = "correct horse 1"
WAIT = 40


def testid(name):
    return f'[data-testid="{name}"]'


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Screen:
    """Clicks and typing on one running program."""

    def __init__(self, app):
        self.app = app
        self.d = app.driver
        app.wait_for(testid("connection-screen"))
        WebDriverWait(self.d, 15).until(lambda d: d.execute_script(
            "return !document.querySelector('[data-testid=splash]')"))

    def el(self, css):
        return self.app.wait_for(css, WAIT)

    def click(self, css):
        WebDriverWait(self.d, WAIT).until(lambda d: d.find_element(By.CSS_SELECTOR, css).is_enabled())
        self.el(css).click()

    def type_into(self, css, text):
        field = self.el(css)
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        field.send_keys(text)

    def value(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css).get_property("value")

    def wait_text(self, css, text, timeout=WAIT):
        WebDriverWait(self.d, timeout).until(
            lambda d: any(text in e.text for e in d.find_elements(By.CSS_SELECTOR, css)),
            f"{text!r} in {css}")

    def vault_status(self):
        WebDriverWait(self.d, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, testid("vault-status")))
        return self.d.find_element(By.CSS_SELECTOR, testid("vault-status")).get_attribute("data-status")

    def wait_status(self, status):
        WebDriverWait(self.d, WAIT).until(lambda d: self.vault_status() == status)

    def dialog(self, title):
        self.wait_text("[role=dialog] h2", title)
        return self.d.find_element(By.CSS_SELECTOR, "[role=dialog]")

    def no_dialog(self):
        WebDriverWait(self.d, WAIT).until(lambda d: not d.find_elements(By.CSS_SELECTOR, "[role=dialog]"))

    def dialog_field(self, name):
        return f'[role=dialog] input[name="{name}"]'

    def menu(self, label):
        self.click(testid("vault-status"))
        item = WebDriverWait(self.d, WAIT).until(lambda d: next(
            (e for e in d.find_elements(By.CSS_SELECTOR, "[role=menu] [role=menuitem]") if e.text == label), None))
        item.click()

    def button(self, text):
        """Clicks the button that reads exactly `text`."""
        WebDriverWait(self.d, WAIT).until(lambda d: d.execute_script(
            "return [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]) || null",
            text)).click()

    def escape(self):
        ActionChains(self.d).send_keys(Keys.ESCAPE).perform()

    def toast(self, text):
        self.wait_text(testid("toast-stack"), text)

    def saved_row(self, name):
        try:
            return WebDriverWait(self.d, WAIT).until(lambda d: d.execute_script(
                "return [...document.querySelectorAll('[data-testid=saved-row]')]"
                ".find((r) => r.querySelector('[data-testid=saved-name]').textContent === arguments[0]) || null",
                name))
        except Exception:
            self.app.screenshot("failed-saved-row.png")
            print(self.d.execute_script("return document.body.innerText"))
            raise

    def choose_language(self, code):
        self.no_dialog()
        # Toasts sit over the corner where the language menu opens: close them as a user would.
        for button in self.d.find_elements(By.CSS_SELECTOR, testid("toast-stack") + " button"):
            try:
                button.click()
            except Exception:
                pass
        self.click(testid("language-button"))
        try:
            self.click(testid(f"language-item-{code}"))
        except Exception:
            self.app.screenshot("failed-language.png")
            raise
        WebDriverWait(self.d, 10).until(lambda d: d.execute_script("return localStorage.getItem('qndx.lang') || 'en'") == code)


@unittest.skipUnless(MONGO_URI, "needs the FerretDB test server (scripts/test-env)")
class FirstRunTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvendix-e2e-connections-")
        self.backup = os.path.join(self.root, "mine.qnvault")
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, data_home):
        app = App(data_home=data_home,
                  env={"LANGUAGE": "en_US", "ORVENDIX_AUTOMATION_DIALOG_PATH": self.backup})
        self.apps.append(app)
        return Screen(app)

    def stop(self):
        self.apps.pop().close()

    def test_create_save_connect_restart_unlock_backup_restore(self):
        home = os.path.join(self.root, "first")
        s = self.start(home)
        self.assertEqual(s.vault_status(), "missing")
        s.wait_text(testid("saved-list"), "No saved connections yet.")
        self.assertEqual(s.value(testid("connect-uri")), "mongodb://localhost:27017")

        s.type_into("input[name=name]", "Local PLAIN")
        s.type_into(testid("connect-uri"), PLAIN_URI)
        s.click(testid("connect-save"))
        # Saving a password needs a vault: the dialog asks to create one.
        s.dialog("Create vault")
        remember = s.d.find_element(By.CSS_SELECTOR, "[role=dialog] input[type=checkbox]")
        self.assertFalse(remember.is_selected())
        s.type_into(s.dialog_field("password"), "short12")
        s.type_into(s.dialog_field("confirm"), "short12")
        s.d.find_element(By.CSS_SELECTOR, s.dialog_field("confirm")).send_keys(Keys.ENTER)
        s.wait_text("[role=dialog] [role=alert]", "Use at least 8 characters")
        s.type_into(s.dialog_field("password"), VAULT_PASSWORD)
        s.type_into(s.dialog_field("confirm"), VAULT_PASSWORD)
        s.d.find_element(By.CSS_SELECTOR, s.dialog_field("confirm")).send_keys(Keys.ENTER)
        s.no_dialog()
        s.toast("Connection saved")
        s.wait_text(testid("connect-title"), "Edit connection")
        s.wait_status("unlocked")
        s.el(testid("keep-hint"))
        self.assertNotIn("w0rd", s.value(testid("connect-uri")))
        files = glob.glob(os.path.join(home, "*", "connections.json"))
        self.assertEqual(len(files), 1)
        with open(files[0]) as f:
            saved = json.load(f)
        self.assertEqual([c["name"] for c in saved], ["Local PLAIN"])
        self.assertNotIn("w0rd", json.dumps(saved))

        s.click(testid("connect-submit"))
        s.toast("Connected to Local PLAIN (MongoDB ")
        s.wait_text(testid("status-bar"), "MongoDB 7.")
        self.stop()

        # A restart: the key was not remembered, so the vault is locked.
        s = self.start(home)
        self.assertEqual(s.vault_status(), "locked")
        row = s.saved_row("Local PLAIN")
        ActionChains(s.d).double_click(row).perform()
        s.dialog("Unlock vault")
        s.type_into(s.dialog_field("password"), "not the password")
        s.click(testid("vault-submit"))
        s.wait_text("[role=dialog] [role=alert]", "Wrong vault password")
        self.assertEqual(s.value(s.dialog_field("password")), "not the password")
        s.type_into(s.dialog_field("password"), VAULT_PASSWORD)
        s.click(testid("vault-submit"))
        s.toast("Connected to Local PLAIN (MongoDB ")
        s.wait_status("unlocked")

        s.menu("Backup…")
        s.dialog("Vault backup")
        s.type_into(s.dialog_field("password"), VAULT_PASSWORD)
        s.click(testid("vault-submit"))
        s.toast("Backup saved with 1 connection")
        self.assertTrue(os.path.getsize(self.backup) > 132)
        self.stop()

        # A fresh data folder: restore the backup and open the connection from it.
        s = self.start(os.path.join(self.root, "second"))
        self.assertEqual(s.vault_status(), "missing")
        s.menu("Restore backup…")
        s.dialog("Restore backup")
        s.type_into(s.dialog_field("password"), "wrong password")
        s.click(testid("vault-submit"))
        s.wait_text("[role=dialog] [role=alert]", "Wrong vault password")
        s.type_into(s.dialog_field("password"), VAULT_PASSWORD)
        # This time the key is to be remembered.
        s.d.find_element(By.CSS_SELECTOR, "[role=dialog] input[type=checkbox]").click()
        s.click(testid("vault-submit"))
        s.toast("1 connection restored")
        s.wait_status("unlocked")
        row = s.saved_row("Local PLAIN")
        row.find_element(By.CSS_SELECTOR, testid("saved-connect")).click()
        s.toast("Connected to Local PLAIN (MongoDB ")
        self.stop()

        # The remembered key opens the vault at start; "Lock and forget" takes it out of the keyring.
        s = self.start(os.path.join(self.root, "second"))
        self.assertEqual(s.vault_status(), "unlocked")
        s.saved_row("Local PLAIN").find_element(By.CSS_SELECTOR, testid("saved-connect")).click()
        s.toast("Connected to Local PLAIN (MongoDB ")
        self.assertFalse(s.d.find_elements(By.CSS_SELECTOR, "[role=dialog]"))
        s.menu("Lock and forget on this computer")
        s.wait_status("locked")
        self.stop()
        s = self.start(os.path.join(self.root, "second"))
        self.assertEqual(s.vault_status(), "locked")


@unittest.skipUnless(MONGO_URI, "needs the FerretDB test server (scripts/test-env)")
class RenameWhileOpenTest(unittest.TestCase):
    """A saved connection edited while it is open: the sidebar, its tab and the status bar show
    the entry's new name and colour at once, without reconnecting."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvendix-e2e-rename-")
        self.app = App(data_home=self.root, env={"LANGUAGE": "en_US"})

    def tearDown(self):
        self.app.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def shown(self):
        """(sidebar name, sidebar icon colour, cluster tab tooltip, its stripe colour, status bar)."""
        return tuple(self.app.driver.execute_script("""
            const row = document.querySelector('[data-testid=sidebar-connection]');
            const tab = document.querySelector('[data-testid=tab][data-kind=cluster]');
            const bar = document.querySelector('[data-testid=status-bar]');
            return [row && row.querySelector('.font-medium').textContent, row && row.querySelector('svg[style]').style.color,
                    tab && tab.title, tab && tab.querySelector('span.absolute').style.background,
                    bar && bar.textContent];"""))

    def test_the_open_connection_takes_the_entry_s_new_name_and_colour(self):
        s = Screen(self.app)
        s.type_into("input[name=name]", "Before")
        s.type_into(testid("connect-uri"), MONGO_URI)
        s.click('button[aria-label="#4cc3ff"]')
        s.click(testid("connect-save"))
        s.toast("Connection saved")
        s.click(testid("connect-submit"))
        s.toast("Connected to Before (MongoDB ")
        # The connection's cluster tab names it in its tooltip and wears its colour.
        s.click(testid("sidebar-connection") + ' button[title^="Cluster view"]')
        WebDriverWait(s.d, WAIT).until(lambda d: self.shown()[2])
        name, icon, tip, stripe, bar = self.shown()
        self.assertEqual((name, icon, stripe), ("Before", "rgb(76, 195, 255)", "rgb(76, 195, 255)"))
        self.assertTrue(tip.startswith("Before › "), tip)
        self.assertIn("Before", bar)

        # Back on the connection screen the form still holds the entry: rename and recolour it.
        s.click('button[title="Connect"]')
        s.wait_text(testid("connect-title"), "Edit connection")
        s.type_into("input[name=name]", "After")
        s.click('button[aria-label="#ff6b6b"]')
        s.click(testid("connect-save"))
        s.toast("Connection saved")
        s.click(testid("connect-back"))
        try:
            WebDriverWait(s.d, WAIT).until(lambda d: self.shown()[0] == "After")
        except Exception:
            self.app.screenshot("failed-rename-while-open.png")
            raise
        name, icon, tip, stripe, bar = self.shown()
        self.assertEqual((icon, stripe), ("rgb(255, 107, 107)", "rgb(255, 107, 107)"))
        self.assertTrue(tip.startswith("After › "), tip)
        self.assertIn("After", bar)
        self.assertNotIn("Before", bar)
        # The same connection, not a new one.
        self.assertEqual(len(s.d.find_elements(By.CSS_SELECTOR, testid("sidebar-connection"))), 1)


ERRORS = {
    # wrong input: (bad string, unreachable, wrong login, wrong vault password)
    "en": ("Invalid argument", "Could not reach the MongoDB server", "Authentication failed", "Wrong vault password"),
    "es": ("Argumento no válido", "No se pudo", "Error de autenticación", "Contraseña de la bóveda incorrecta"),
    "pt": ("Argumento inválido", "Não foi possível", "Falha de autenticação", "Senha do cofre incorreta"),
    "zh": ("参数无效", "无法", "身份验证失败", "保管库密码错误"),
}
TITLES = {
    "en": ("Create vault", "Restore backup", "Change vault password", "Vault backup", "Confirm vault password", "Unlock vault"),
    "es": ("Crear bóveda", "Restaurar copia de seguridad", "Cambiar contraseña de la bóveda",
           "Copia de seguridad de la bóveda", "Confirmar contraseña de la bóveda", "Desbloquear bóveda"),
    "pt": ("Criar cofre", "Restaurar backup", "Alterar senha do cofre", "Backup do cofre",
           "Confirmar senha do cofre", "Desbloquear cofre"),
    "zh": ("创建保管库", "恢复备份", "更改保管库密码", "备份保管库", "确认保管库密码", "解锁保管库"),
}
MODES = {
    "en": ("Connection string", "Fields"),
    "es": ("Cadena de conexión", "Campos"),
    "pt": ("String de conexão", "Campos"),
    "zh": ("连接字符串", "字段"),
}
MENU = {
    "en": ("Create vault…", "Restore backup…", "Change password…", "Backup…", "Lock and forget on this computer", "Unlock…"),
    "es": ("Crear bóveda…", "Restaurar copia…", "Cambiar contraseña…", "Copia de seguridad…",
           "Bloquear y olvidar en este equipo", "Desbloquear…"),
    "pt": ("Criar cofre…", "Restaurar backup…", "Alterar senha…", "Backup…", "Bloquear e esquecer neste computador",
           "Desbloquear…"),
    "zh": ("创建保管库…", "恢复备份…", "更改密码…", "备份…", "锁定并在此计算机上忘记", "解锁…"),
}


@unittest.skipUnless(MONGO_URI, "needs the FerretDB test server (scripts/test-env)")
class WrongInputTest(unittest.TestCase):
    def setUp(self):
        self.app = App(env={"LANGUAGE": "en_US"})
        self.s = Screen(self.app)

    def tearDown(self):
        self.app.close()

    def connect_fails(self, uri, text):
        s = self.s
        s.type_into(testid("connect-uri"), uri)
        s.click(testid("connect-submit"))
        s.wait_text(testid("connection-screen") + " [role=alert]", text)
        # Left alone, the box hides a password; in the box, the whole string is still there.
        shown = s.value(testid("connect-uri"))
        self.assertEqual(shown, uri.replace(":wrong@", ":****@"))
        s.el(testid("connect-uri")).click()
        self.assertEqual(s.value(testid("connect-uri")), uri)

    def test_errors_and_vault_dialogs_in_four_languages(self):
        s = self.s
        # Dialogs of a computer without a vault.
        for code in ERRORS:
            s.choose_language(code)
            s.menu(MENU[code][0])
            s.dialog(TITLES[code][0])
            self.app.screenshot(f"vault-create-{code}.png")
            s.escape()
            s.no_dialog()
            s.menu(MENU[code][1])
            s.dialog(TITLES[code][1])
            self.app.screenshot(f"vault-restore-{code}.png")
            s.escape()
            s.no_dialog()

        s.choose_language("en")
        s.menu("Create vault…")
        s.dialog("Create vault")
        s.type_into(s.dialog_field("password"), VAULT_PASSWORD)
        s.type_into(s.dialog_field("confirm"), VAULT_PASSWORD)
        s.click(testid("vault-submit"))
        s.wait_status("unlocked")
        s.type_into("input[name=name]", "Plain")
        s.type_into(testid("connect-uri"), PLAIN_URI)
        s.click(testid("connect-save"))
        s.el(testid("keep-hint"))

        port = closed_port()
        for code, (bad, unreachable, login, wrong_vault) in ERRORS.items():
            s.choose_language(code)
            s.click(testid("connect-new"))
            s.type_into("input[name=name]", "名前 ñ")
            self.connect_fails("mongodb://127.0.0.1:99999999/", bad)
            self.connect_fails(f"mongodb://127.0.0.1:{port}/?serverSelectionTimeoutMS=300", unreachable)
            self.connect_fails(f"mongodb://someone:wrong@{HOST}/?serverSelectionTimeoutMS=3000", login)
            self.assertEqual(s.value("input[name=name]"), "名前 ñ")
            s.el("input[name=name]").click()
            self.app.screenshot(f"connect-error-{code}.png")

            s.saved_row("Plain").find_element(By.CSS_SELECTOR, testid("saved-edit")).click()
            s.el(testid("keep-hint"))
            self.app.screenshot(f"connect-{code}.png")
            s.button(MODES[code][1])
            s.el(testid("connect-fields"))
            self.app.screenshot(f"connect-fields-{code}.png")
            s.button(MODES[code][0])
            s.click(testid("reveal-password"))
            s.dialog(TITLES[code][4])
            self.app.screenshot(f"vault-authorize-{code}.png")
            s.escape()
            s.no_dialog()
            s.click(testid("vault-status"))
            s.el("[role=menu]")
            self.app.screenshot(f"vault-menu-{code}.png")
            s.escape()
            WebDriverWait(s.d, WAIT).until(lambda d: not d.find_elements(By.CSS_SELECTOR, "[role=menu]"))
            for title, item, name in ((TITLES[code][2], MENU[code][2], "change"), (TITLES[code][3], MENU[code][3], "backup")):
                s.menu(item)
                s.dialog(title)
                self.app.screenshot(f"vault-{name}-{code}.png")
                s.escape()
                s.no_dialog()
            s.menu(MENU[code][4])
            s.wait_status("locked")
            s.menu(MENU[code][5])
            s.dialog(TITLES[code][5])
            s.type_into(s.dialog_field("password"), "not the password")
            s.click(testid("vault-submit"))
            s.wait_text("[role=dialog] [role=alert]", wrong_vault)
            self.assertEqual(s.value(s.dialog_field("password")), "not the password")
            self.app.screenshot(f"vault-unlock-{code}.png")
            s.type_into(s.dialog_field("password"), VAULT_PASSWORD)
            s.click(testid("vault-submit"))
            s.wait_status("unlocked")
            s.no_dialog()

        # The stored password comes back after the vault password is given again.
        s.choose_language("en")
        s.click(testid("reveal-password"))
        s.dialog("Confirm vault password")
        s.type_into(s.dialog_field("password"), VAULT_PASSWORD)
        s.click(testid("vault-submit"))
        WebDriverWait(s.d, WAIT).until(lambda d: "p%40ss%3Aw0rd" in s.value(testid("connect-uri")))
        self.assertFalse(s.d.find_elements(By.CSS_SELECTOR, testid("keep-hint")))


if __name__ == "__main__":
    unittest.main()
