"""The copilot panel in the real window with the real back end, FerretDB and the local model
endpoint of scripts/test-env (provider Ollama, pointed at it): a few-shot chat makes the small model
call a read tool (streamed answer, tool row); a write tool in mode "ask" shows the approval card
with its target, deny writes nothing, approve writes the document; a waiting approval reached again
after the panel closed or another chat opened; stop during a stream; the chat reopened from the
history after a restart; an unreachable provider shown as an error entry.
Screenshots of the panel in the four languages.
Asserts behaviour, never the model's wording."""
import json
import os
import tempfile
import time
import unittest
import uuid

import pymongo
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import App

MONGO_URI = os.environ.get("ORVENDIX_TEST_MONGO_URI")
LLM_URL = os.environ.get("ORVENDIX_TEST_LLM_URL")
WAIT = 240  # the small model on a busy two-core machine answers in seconds to minutes


def testid(name):
    return f'[data-testid="{name}"]'


def few_shot(question, tool, arguments, result):
    """Five rounds of `question` answered by a call of `tool`, its result and a short answer."""
    messages = []
    for i in range(5):
        call = {"provider": f"call_{i}"}
        messages += [
            {"role": "user", "content": [{"type": "text", "text": question}]},
            {"role": "assistant", "content": [{"type": "toolcall", "id": call,
                                               "function": {"name": tool, "arguments": arguments}}]},
            {"role": "user", "content": [{"type": "toolresult", "call": call, "name": tool,
                                          "content": [{"type": "text", "text": result}]}]},
            {"role": "assistant", "content": [{"type": "text", "text": "Done."}]},
        ]
    return messages


def write_chat(folder, title, messages, updated):
    chat_id = str(uuid.uuid4())
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, chat_id + ".json"), "w") as f:
        json.dump({"id": chat_id, "title": title, "created": updated, "updated": updated, "context": None,
                   "messages": messages, "items": []}, f)
    return chat_id


@unittest.skipUnless(MONGO_URI and LLM_URL, "needs scripts/test-env (FerretDB and the model endpoint)")
class CopilotPanel(unittest.TestCase):
    def setUp(self):
        self.db = f"copilot_e2e_{os.getpid()}"
        self.server = pymongo.MongoClient(MONGO_URI)
        self.server[self.db].items.insert_one({"seed": True})
        self.home = tempfile.mkdtemp(prefix="orvendix-copilot-")
        data = os.path.join(self.home, "com.quendrax.app")
        os.makedirs(data, mode=0o700)
        with open(os.path.join(data, "ai-settings.json"), "w") as f:
            json.dump({"provider": "ollama", "ollamaBaseUrl": LLM_URL + "/v1", "approval": "ask",
                       "models": {"anthropic": "a", "openai": "o", "ollama": "smollm2"}}, f)
        chats = os.path.join(data, "copilot-chats")
        now = int(time.time())
        write_chat(chats, "read examples", few_shot("List the databases.", "list_databases", {}, '[{"name": "shop"}]'), now - 60)
        # The collection comes from the screen in focus: the small model copies one short
        # argument reliably, not three.
        # One chat per answer: after a denial the small model no longer follows the examples.
        for title in ("deny examples", "approve examples"):
            write_chat(chats, title, few_shot(
                "Insert the document {n: 1}.", "insert_documents", {"documents": "{n: 1}"}, '{"insertedIds": [1]}'), now)
        self.start()

    def start(self):
        self.app = App(data_home=self.home, env={"LANGUAGE": "en_US"})
        self.d = self.app.driver
        self.app.wait_for(testid("frame-root"))
        WebDriverWait(self.d, 10).until(lambda d: d.execute_script(
            "const s = document.querySelector('[data-testid=splash]');"
            " return !s || getComputedStyle(s).display === 'none' || getComputedStyle(s).opacity === '0'"))
        ok, conn = self.app.call("connect", {"uri": MONGO_URI, "name": "local"})
        self.assertTrue(ok, conn)
        self.conn = conn["connId"]

    def focus_items(self):
        """The view the copilot reads: the collection `items` of the test's database. The window
        publishes its own view after any change of tabs, connections or language, replacing this
        one; the connection opened here by command is not among the page's."""
        ok, _ = self.app.call("ai_set_view", {"view": {
            "connId": self.conn, "connectionName": "local", "db": self.db, "coll": "items", "screen": "Documents"}})
        self.assertTrue(ok)

    def tearDown(self):
        self.app.close()
        self.server.drop_database(self.db)
        self.server.close()

    def el(self, name, timeout=30):
        return WebDriverWait(self.d, timeout).until(lambda d: d.find_element(By.CSS_SELECTOR, testid(name)))

    def until(self, check, what, timeout=WAIT):
        try:
            return WebDriverWait(self.d, timeout, poll_frequency=0.2).until(lambda d: check())
        except Exception:
            self.app.screenshot(f"failed-copilot-{what}.png")
            raise

    def open_panel(self):
        if not self.d.find_elements(By.CSS_SELECTOR, testid("copilot-panel")):
            self.el("copilot-toggle").click()
        return self.el("copilot-panel")

    def open_chat(self, title):
        self.el("copilot-history").click()
        rows = lambda: self.d.find_elements(By.CSS_SELECTOR, testid("history-row"))
        self.until(lambda: any(title in r.get_attribute("textContent") for r in rows()), "history")
        for row in rows():
            if title in row.get_attribute("textContent"):
                row.click()
                break
        self.until(lambda: not self.d.find_elements(By.CSS_SELECTOR, testid("copilot-history-layer")), "history-closed")

    def ask(self, text):
        box = self.el("copilot-input")
        box.send_keys(text)
        box.send_keys(Keys.ENTER)

    def card_text(self):
        return self.el("approval-card").get_attribute("textContent")

    def statuses(self):
        return [r.get_attribute("data-status") for r in self.d.find_elements(By.CSS_SELECTOR, "[data-testid=copilot-transcript] " + testid("tool-row"))]

    def idle(self):
        return not self.d.find_elements(By.CSS_SELECTOR, testid("copilot-stop"))

    def test_read_tool_approvals_stop_and_history(self):
        self.open_panel()
        # A read tool: the streamed answer and the tool row.
        self.open_chat("read examples")
        self.ask("List the databases.")
        self.until(lambda: "done" in self.statuses(), "read-tool")
        self.until(self.idle, "read-end")
        self.app.screenshot("copilot-answer-en.png")

        # A write tool in mode "ask": the card names the target; deny writes nothing.
        self.el("copilot-new").click()
        self.open_chat("deny examples")
        question = "Insert the document {n: 1}."
        self.focus_items()
        self.ask(question)
        self.until(lambda: self.d.find_elements(By.CSS_SELECTOR, testid("approval-card")), "approval")
        self.assertIn(f"local › {self.db}.items", self.card_text())
        for code in ("en", "es", "pt", "zh"):
            self.choose_language(code)
            self.app.screenshot(f"copilot-approval-{code}.png")
        self.choose_language("en")
        self.el("approval-card").find_elements(By.TAG_NAME, "button")[-2].click()  # Deny
        self.until(lambda: "denied" in self.statuses(), "denied")
        self.until(self.idle, "deny-end")
        self.assertEqual(self.server[self.db].items.count_documents({"n": 1}), 0)

        # Approve: the document is on the server.
        self.el("copilot-new").click()
        self.open_chat("approve examples")
        # The window published its own view when the language changed: point it at `items` again.
        self.focus_items()
        self.ask(question)
        self.until(lambda: self.d.find_elements(By.CSS_SELECTOR, testid("approval-card")), "approval-2")
        self.el("approval-card").find_elements(By.TAG_NAME, "button")[-1].click()  # Approve
        self.until(lambda: self.server[self.db].items.count_documents({"n": 1}) == 1, "approved-write")
        # The small model may ramble on after the result: end the reply rather than wait for it.
        if not self.idle():
            self.el("copilot-stop").click()
        self.until(self.idle, "approve-end", timeout=30)

        # Stop during a stream.
        self.el("copilot-new").click()
        self.ask("Write a very long story about a database administrator, with many chapters.")
        self.until(lambda: self.d.find_elements(By.CSS_SELECTOR, testid("answer")), "streaming")
        self.el("copilot-stop").click()
        self.until(self.idle, "stopped", timeout=15)

        # After a restart the chat opens from the history with its tool rows.
        self.app.close()
        self.start()
        self.open_panel()
        self.open_chat("approve examples")
        self.until(lambda: "done" in self.statuses(), "reopened")
        for code in ("en", "es", "pt", "zh"):
            self.choose_language(code)
            self.app.screenshot(f"copilot-history-{code}.png")

        # A provider that cannot be reached: the error is an entry of the transcript.
        self.choose_language("en")
        ok, view = self.app.call("ai_settings")
        self.assertTrue(ok, view)
        settings = {k: view[k] for k in ("provider", "models", "openaiBaseUrl", "approval")}
        settings.update({"ollamaBaseUrl": "http://127.0.0.1:9/v1", "mcpEnabled": False, "mcpPort": view["mcp"]["port"]})
        self.assertTrue(self.app.call("ai_save_settings", {"settings": settings})[0])
        self.el("copilot-new").click()
        self.ask("hello")
        self.until(lambda: "Could not reach Ollama at http://127.0.0.1:9/v1" in self.el("copilot-transcript").get_attribute("textContent"), "error")
        self.until(self.idle, "error-end")
        for code in ("en", "es", "pt", "zh"):
            self.choose_language(code)
            self.app.screenshot(f"copilot-error-{code}.png")

    def test_waiting_approval_reachable_after_closing_the_panel(self):
        """A reply that waits for approval while the panel closes or another chat opens is shown
        again, with its card and Stop; the denial given there writes nothing and frees the chat."""
        self.open_panel()
        self.open_chat("deny examples")
        self.focus_items()
        self.ask("Insert the document {n: 1}.")
        self.until(lambda: self.d.find_elements(By.CSS_SELECTOR, testid("approval-card")), "approval")

        self.el("copilot-toggle").click()  # closes the panel
        self.until(lambda: not self.d.find_elements(By.CSS_SELECTOR, testid("copilot-panel")), "closed", timeout=10)
        self.open_panel()
        self.until(lambda: self.d.find_elements(By.CSS_SELECTOR, testid("approval-card")), "card-again", timeout=15)
        self.el("copilot-stop", timeout=5)

        self.open_chat("read examples")
        self.assertFalse(self.d.find_elements(By.CSS_SELECTOR, testid("approval-card")))
        self.open_chat("deny examples")
        self.until(lambda: self.d.find_elements(By.CSS_SELECTOR, testid("approval-card")), "card-from-history", timeout=15)
        self.el("approval-card").find_elements(By.TAG_NAME, "button")[-2].click()  # Deny
        self.until(lambda: "denied" in self.statuses(), "denied-after-reopen", timeout=30)
        if not self.idle():
            self.el("copilot-stop").click()
        self.until(self.idle, "reopened-end", timeout=30)
        self.assertEqual(self.server[self.db].items.count_documents({"n": 1}), 0)
        ok, chats = self.app.call("ai_chats")
        self.assertTrue(ok, chats)
        self.assertFalse([c["title"] for c in chats if c.get("running")])

    def choose_language(self, code):
        self.el("language-button").click()
        self.el(f"language-item-{code}").click()
        WebDriverWait(self.d, 10).until(
            lambda d: d.execute_script("return localStorage.getItem('qndx.lang') || 'en'") == code)


if __name__ == "__main__":
    unittest.main()
