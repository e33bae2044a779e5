"""The AI settings dialog in the real window with the real back end and vault: a key saved while the
vault is locked asks for the vault and is stored once it is unlocked; the MCP endpoint started on a
port and moved to another shows each new status; a port another program holds shows its error, and
one held at launch, before the page listens, is reported too. Screenshots of the dialog in the four
languages."""
import json
import os
import socket
import tempfile
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import App, free_port

PASSWORD = "correct horse 1"
WAIT = 30


def testid(name):
    return f'[data-testid="{name}"]'


class AiSettingsDialog(unittest.TestCase):
    def setUp(self):
        self.app = App(env={"LANGUAGE": "en_US"})
        self.d = self.app.driver
        self.held = None
        self.app.wait_for(testid("frame-root"))
        WebDriverWait(self.d, 10).until(lambda d: d.execute_script(
            "const s = document.querySelector('[data-testid=splash]');"
            " return !s || getComputedStyle(s).display === 'none' || getComputedStyle(s).opacity === '0'"))

    def tearDown(self):
        if self.held:
            self.held.close()
        self.app.close()

    def el(self, name):
        return WebDriverWait(self.d, WAIT).until(lambda d: d.find_element(By.CSS_SELECTOR, testid(name)))

    def text_of(self, name, expected):
        try:
            WebDriverWait(self.d, WAIT).until(
                lambda d: expected in d.find_element(By.CSS_SELECTOR, testid(name)).get_attribute("textContent"))
        except Exception:
            self.app.screenshot("failed-ai-settings.png")
            raise

    def type_into(self, name, text):
        box = self.el(name)
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        box.send_keys(text)

    def open_dialog(self):
        if not self.d.find_elements(By.CSS_SELECTOR, testid("copilot-panel")):
            self.el("copilot-toggle").click()
        self.el("ai-settings-open").click()
        return self.el("ai-settings")

    def close_dialog(self):
        ActionChains(self.d).send_keys(Keys.ESCAPE).perform()
        WebDriverWait(self.d, WAIT).until(lambda d: not d.find_elements(By.CSS_SELECTOR, testid("ai-settings")))

    def choose_language(self, code):
        for button in self.d.find_elements(By.CSS_SELECTOR, testid("toast-stack") + " button"):
            try:
                button.click()
            except Exception:
                pass
        self.el("language-button").click()
        self.el(f"language-item-{code}").click()
        WebDriverWait(self.d, 10).until(
            lambda d: d.execute_script("return localStorage.getItem('qndx.lang') || 'en'") == code)

    def save(self):
        self.el("ai-save").click()

    def set_mcp(self, port):
        box = self.el("ai-settings").find_element(By.CSS_SELECTOR, "input[type=checkbox]")
        if not box.is_selected():
            box.click()
        self.type_into("mcp-port", str(port))

    def test_key_needs_the_vault_and_the_endpoint_follows_the_port(self):
        ok, _ = self.app.call("vault_create", {"password": PASSWORD, "remember": False})
        self.assertTrue(ok)
        ok, _ = self.app.call("vault_lock")
        self.assertTrue(ok)
        self.open_dialog()
        self.type_into("ai-key", "sk-ant-test-key")
        self.save()
        # The locked vault asks to be unlocked; the key is stored once it is.
        prompt = self.el("vault-submit")
        self.d.find_element(By.CSS_SELECTOR, 'input[name="password"]').send_keys(PASSWORD)
        prompt.click()
        self.el("ai-key-saved")
        self.assertEqual(self.el("ai-key").get_attribute("value"), "")
        self.assertIn("vault", self.el("ai-key").get_attribute("placeholder"))
        ok, view = self.app.call("ai_settings")
        self.assertTrue(view["keysSaved"]["anthropic"], view)

        first, second = free_port(), free_port()
        self.set_mcp(first)
        self.save()
        self.text_of("mcp-status", f"running on 127.0.0.1:{first}")
        socket.create_connection(("127.0.0.1", first), timeout=2).close()
        self.set_mcp(second)
        self.save()
        self.text_of("mcp-status", f"running on 127.0.0.1:{second}")
        socket.create_connection(("127.0.0.1", second), timeout=2).close()
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", first), timeout=2).close()
        # The token is never on screen.
        token = view["mcp"]["token"]
        self.assertNotIn(token, self.d.execute_script("return document.body.innerText"))

        # A port another program holds.
        self.held = socket.socket()
        self.held.bind(("127.0.0.1", 0))
        self.held.listen()
        taken = self.held.getsockname()[1]
        self.set_mcp(taken)
        self.save()
        self.text_of("mcp-status", "failed to start")
        alert = self.el("ai-settings").find_element(By.CSS_SELECTOR, '[role="alert"]')
        self.assertIn(f"Could not open port {taken} for the MCP server", alert.text)
        self.app.screenshot("ai-settings-en.png")

        for code, failed in (("es", "no se pudo iniciar"), ("pt", "falhou ao iniciar"), ("zh", "启动失败")):
            self.close_dialog()
            self.choose_language(code)
            self.open_dialog()
            self.text_of("mcp-status", failed)
            self.app.screenshot(f"ai-settings-{code}.png")


class EndpointAtLaunch(unittest.TestCase):
    def test_a_port_held_at_launch_is_reported(self):
        """The endpoint fails to start before the page listens: the window still says so."""
        held = socket.socket()
        held.bind(("127.0.0.1", 0))
        held.listen()
        port = held.getsockname()[1]
        home = tempfile.mkdtemp(prefix="orvendix-e2e-")
        folder = os.path.join(home, "com.quendrax.app")
        os.makedirs(folder)
        with open(os.path.join(folder, "ai-settings.json"), "w") as f:
            json.dump({"mcpEnabled": True, "mcpPort": port}, f)
        app = App(data_home=home, env={"LANGUAGE": "en_US"})
        try:
            app.wait_for(testid("frame-root"))
            WebDriverWait(app.driver, WAIT).until(lambda d: "MCP: Could not open port" in d.execute_script(
                "const s = document.querySelector('[data-testid=toast-stack]'); return s ? s.textContent : ''"))
        finally:
            app.close()
            held.close()


if __name__ == "__main__":
    unittest.main()
