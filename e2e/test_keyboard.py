"""One whole road by keyboard only, in the real window against the test server: connect from the
connection screen, walk the sidebar tree to a collection, edit a document and delete another with
its confirmation. No click, no script click: only keys sent to the focused element."""
import os
import re
import unittest

import pymongo
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import App

URI = os.environ.get("ORVENDIX_TEST_MONGO_URI")
DB = "e2e_keys"
WAIT = 30


@unittest.skipUnless(URI, "needs the test server (scripts/test-env)")
class KeyboardRoadTest(unittest.TestCase):
    def setUp(self):
        self.client = pymongo.MongoClient(URI, serverSelectionTimeoutMS=5000)
        self.client.drop_database(DB)
        self.client[DB].items.insert_many([{"_id": 1, "n": 1}, {"_id": 2, "n": 2}, {"_id": 3, "n": 3}])
        self.app = App(env={"LANGUAGE": "en_US"})
        self.d = self.app.driver
        self.app.wait_for('[data-testid="connection-screen"]')
        self.wait(lambda: self.js("return !document.querySelector('[data-testid=splash]')"))

    def tearDown(self):
        self.app.close()
        self.client.drop_database(DB)
        self.client.close()

    # ---- helpers ---------------------------------------------------------------------------

    def wait(self, predicate, timeout=WAIT):
        try:
            return WebDriverWait(self.d, timeout).until(lambda d: predicate())
        except Exception:
            self.app.screenshot(f"failed-keyboard-{self._testMethodName}.png")
            raise

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def keys(self, *keys):
        """Sends keys to whatever has the focus, as the keyboard would."""
        ActionChains(self.d).send_keys(*keys).perform()

    def chord(self, modifier, key):
        ActionChains(self.d).key_down(modifier).send_keys(key).key_up(modifier).perform()

    def focused(self, attribute):
        return self.js("const e = document.activeElement; return e ? e.getAttribute(arguments[0]) : null", attribute)

    def tab_until(self, selector, limit=80):
        """Presses Tab until the focused element matches `selector`."""
        for _ in range(limit):
            if self.js("return !!document.activeElement && document.activeElement.matches(arguments[0])", selector):
                return
            self.keys(Keys.TAB)
        self.app.screenshot(f"failed-keyboard-tab-{self._testMethodName}.png")
        self.fail(f"Tab never reached {selector}")

    def press_until(self, key, predicate, limit=40):
        for _ in range(limit):
            if predicate():
                return
            self.keys(key)
        self.fail(f"{key} never got there")

    # ---- the road --------------------------------------------------------------------------

    def test_connect_open_edit_and_delete_by_keyboard(self):
        # Connect: the string box, then Ctrl+Enter.
        self.tab_until('[data-testid="connect-uri"]')
        self.chord(Keys.CONTROL, "a")
        self.keys(URI)
        self.chord(Keys.CONTROL, Keys.ENTER)
        self.wait(lambda: self.js("return !!document.querySelector('[role=tree] [role=treeitem]')"))

        # The tree: Tab reaches its one stop; the arrows walk to the database, open it and go in.
        self.tab_until('[role="treeitem"]')
        self.press_until(Keys.ARROW_DOWN, lambda: self.focused("data-name") == DB)
        self.keys(Keys.ARROW_RIGHT)
        self.wait(lambda: self.js("return !!document.querySelector('[data-testid=sidebar-collection][data-name=items]')"))
        self.keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.focused("data-name"), "items")
        self.app.screenshot("keyboard-tree-en.png")
        self.keys(Keys.ENTER)
        self.wait(lambda: self.js(
            "return [...document.querySelectorAll('[data-testid=document-card]')].filter((e) => e.offsetParent).length === 3"))

        # Edit the first document: Enter on its card opens the editor, Ctrl+Enter saves.
        self.tab_until('[data-testid="document-card"]')
        self.app.screenshot("keyboard-card-en.png")
        self.keys(Keys.ENTER)
        self.wait(lambda: self.js(
            "const e = document.querySelector('[data-testid=document-editor] [data-ready]');"
            "return !!e && e.contains(document.activeElement)"))
        # The text is "{ _id: 1, n: 1 }" over four lines: change the last figure of the third.
        self.chord(Keys.CONTROL, Keys.END)
        self.keys(Keys.ARROW_UP, Keys.END, Keys.BACKSPACE, "42")
        self.chord(Keys.CONTROL, Keys.ENTER)
        self.wait(lambda: self.client[DB].items.find_one({"_id": 1}) == {"_id": 1, "n": 42})
        self.wait(lambda: not self.js("return !!document.querySelector('[data-testid=document-editor]')"))

        # Delete the second: Delete on its card asks for the sum, typed into the focused answer.
        self.tab_until('[data-testid="document-card"][aria-label="Document 2"]')
        self.keys(Keys.DELETE)
        dialog = self.wait(lambda: self.js("return document.querySelector('[data-testid=confirm-dialog]')"))
        question = self.js("return arguments[0].textContent", dialog)
        a, b = map(int, re.search(r"(\d+) \+ (\d+)", question).groups())
        self.assertEqual(self.focused("data-testid"), "confirm-answer")
        self.app.screenshot("keyboard-delete-en.png")
        self.keys(str(a + b), Keys.ENTER)
        self.wait(lambda: self.client[DB].items.count_documents({}) == 2)
        self.assertIsNone(self.client[DB].items.find_one({"_id": 2}))

    def test_drop_an_index_by_keyboard_asks_once_and_keeps_the_focus(self):
        self.client[DB].items.create_index("n")
        ok, conn = self.app.call("connect", {"uri": URI})
        self.assertTrue(ok, conn)
        self.js("window.orvendixStore.getState().addConnection(arguments[0]);"
                "window.orvendixStore.getState().openTab({kind: 'collection', connId: arguments[0].connId,"
                " db: arguments[1], coll: 'items', subTab: 'indexes'})", conn, DB)
        self.wait(lambda: self.js("return !!document.querySelector('[data-testid=index-row][data-name=n_1]')"))
        self.tab_until('[data-testid="index-row"][data-name="n_1"] button[title="Delete"]')
        self.keys(Keys.ENTER)
        self.wait(lambda: self.focused("data-testid") == "confirm-answer")
        # The Enter that confirms is not taken again by the Delete button the focus returns to.
        self.keys("n_1", Keys.ENTER)
        self.wait(lambda: "n_1" not in [ix["name"] for ix in self.client[DB].items.list_indexes()])
        self.wait(lambda: not self.js("return !!document.querySelector('[data-testid=index-row][data-name=n_1]')"))
        self.assertFalse(self.js("return !!document.querySelector('[data-testid=confirm-dialog]')"))
        # The dropped row took the focused button with it: the row now in its place has the focus.
        self.wait(lambda: self.js("return document.activeElement.textContent") == "_id_")


if __name__ == "__main__":
    unittest.main()
