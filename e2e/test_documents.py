"""Databases and documents in the real window against the test server: the sidebar, the
documents tab with its views and paging, the editors and the collection dialogs.

The connection screen is not part of this build yet: each test connects with the `connect`
command and hands the connection to the page's store, as the connection screen would.
"""
import json
import os
import re
import subprocess
import tempfile
import unittest

import pymongo
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import ROOT, App, AppTestCase

URI = os.environ.get("ORVENDIX_TEST_MONGO_URI")
MONGOSH = os.path.join(ROOT, ".tools", "mongosh", "node_modules", ".bin", "mongosh")
SCRATCH = "e2e_docs"


def testid(name):
    return f'[data-testid="{name}"]'


def load_sample_data():
    home = tempfile.mkdtemp(prefix="mongosh-home-")
    subprocess.run([MONGOSH, URI, "--quiet", "--norc", "--file", os.path.join(ROOT, "scripts", "sample-data.js")],
                   check=True, env={**os.environ, "HOME": home}, stdout=subprocess.DEVNULL, timeout=300)


@unittest.skipUnless(URI, "needs the test server (scripts/test-env)")
class DocumentsTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        load_sample_data()
        cls.client = pymongo.MongoClient(URI, serverSelectionTimeoutMS=5000)
        cls.app = App(env={"LANGUAGE": "en_US"})
        cls.d = cls.app.driver
        cls.wait_frame()
        ok, conn = cls.app.call("connect", {"uri": URI, "name": "test server"})
        assert ok, conn
        cls.conn_id = conn["connId"]
        cls.d.execute_script("window.orvendixStore.getState().addConnection(arguments[0])", conn)

    @classmethod
    def wait_frame(cls):
        cls.app.wait_for(testid("frame-root"))
        WebDriverWait(cls.d, 20).until(lambda d: d.execute_script(
            "return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.client.close()

    def setUp(self):
        self.d.execute_script("""
            const s = window.orvendixStore.getState();
            s.closeTabsWhere(() => true);
            window.orvendixStore.setState({toasts: []});
            localStorage.removeItem('qndx.viewMode'); localStorage.removeItem('qndx.pageSize');""")

    # ---- helpers ---------------------------------------------------------------------------

    def wait(self, predicate, timeout=20):
        try:
            return WebDriverWait(self.d, timeout).until(lambda d: predicate())
        except Exception:
            self.app.screenshot(f"failed-{self._testMethodName}.png")
            raise

    def find(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        return self.d.find_elements(By.CSS_SELECTOR, css)

    def text_of(self, element):
        return self.d.execute_script("return arguments[0].textContent", element)

    def js_click(self, element):
        # Row buttons show only under the pointer; a script click reaches them either way.
        self.d.execute_script("arguments[0].click()", element)

    def sidebar_row(self, kind, name):
        return self.wait(lambda: next(iter(self.finds(f'[data-testid="sidebar-{kind}"][data-name="{name}"]')), None))

    def open_collection(self, db, coll):
        """Through the sidebar: the database row opens its collections, the collection row its tab."""
        row = self.sidebar_row("database", db)
        if not self.finds(f'[data-testid="sidebar-collection"][data-name="{coll}"]'):
            row.click()
        self.sidebar_row("collection", coll).click()
        self.wait(lambda: self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=collection-name]')]"
            ".some((e) => e.offsetParent && e.textContent === arguments[0])", coll))
        self.wait_idle()

    def wait_idle(self):
        self.wait(lambda: self.d.execute_script(
            "const t = [...document.querySelectorAll('[data-testid=documents-tab]')]"
            ".find((e) => e.offsetParent); return !!t && !t.dataset.loading"))

    def range_text(self):
        return self.find(testid("range")).text

    def run_query(self, filter_text="", sort="", limit=""):
        if (sort or limit) and not self.finds(testid("query-options")):
            self.find(testid("options-button")).click()
        for name, value in (("query-filter", filter_text), ("query-sort", sort), ("query-limit", limit)):
            if self.finds(testid(name)):
                field = self.find(testid(name))
                field.send_keys(Keys.CONTROL, "a")
                field.send_keys(Keys.DELETE)
                if value:
                    field.send_keys(value)
        self.find(testid("find-button")).click()
        self.wait_idle()

    def set_view(self, label):
        button = next(b for b in self.finds("[aria-pressed]") if b.text == label)
        button.click()

    def server_docs(self, coll, filter_doc=None, db=SCRATCH):
        ok, r = self.app.call("find_documents", {"connId": self.conn_id, "db": db, "coll": coll,
                                                 "query": {"filter": json.dumps(filter_doc or {}), "limit": 1000}})
        self.assertTrue(ok, r)
        return r["docs"]

    def confirm_with_challenge(self):
        dialog = self.wait(lambda: self.find(testid("confirm-dialog")))
        question = dialog.find_element(By.CSS_SELECTOR, "label span").text
        m = re.search(r"(\d+) \+ (\d+)", question)
        if m:
            answer = str(int(m.group(1)) + int(m.group(2)))
        else:
            answer = self.answer
        dialog.find_element(By.CSS_SELECTOR, testid("confirm-answer")).send_keys(answer)
        self.find(testid("confirm-button")).click()
        self.wait(lambda: not self.finds(testid("confirm-dialog")))

    def wait_toast(self, text):
        self.wait(lambda: self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=toast-stack] [role]')]"
            ".some((t) => t.textContent.includes(arguments[0]))", text))

    def editor_text(self, container):
        return self.wait(lambda: self.d.execute_script(
            "return arguments[0].querySelector('[data-ready]') ? arguments[0].editorText() : null", container))

    # ---- tests -----------------------------------------------------------------------------

    def test_browse_find_sort_and_page_in_each_view(self):
        self.open_collection("sample_store", "orders")
        self.wait(lambda: self.range_text() == "1–20 of ~300")
        self.app.screenshot("documents-list-en.png")

        self.run_query("{ status: 'delivered' }", sort="{ orderNo: -1 }", limit="50")
        expected = [d["orderNo"] for d in self.client.sample_store.orders.find({"status": "delivered"})
                    .sort("orderNo", -1).limit(50)]
        total = min(50, len(expected))
        self.wait(lambda: self.range_text() == f"1–20 of {total}")

        # Table: the first row holds the newest order number; the columns start with _id.
        self.set_view("Table")
        self.wait(lambda: self.finds(testid("table-row")))
        headers = self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=table-view] .sticky > div')].map((h) => h.textContent)")
        self.assertEqual(headers[:2], ["#", "_id"])
        first_row = self.text_of(self.finds(testid("table-row"))[0])
        self.assertIn(expected[0], first_row)
        self.app.screenshot("documents-table-en.png")

        # Page 2 and 3: 20 + 20 + 10 of the 50 limit.
        self.find(testid("next-page")).click()
        self.wait_idle()
        self.assertEqual(self.range_text(), f"21–40 of {total}")
        self.assertIn(expected[20], self.text_of(self.finds(testid("table-row"))[0]))
        self.find(testid("next-page")).click()
        self.wait_idle()
        self.assertEqual(self.range_text(), f"41–{total} of {total}")
        self.assertFalse(self.find(testid("next-page")).is_enabled())

        self.set_view("JSON")
        text = self.wait(lambda: self.d.execute_script(
            "const v = document.querySelector('[data-testid=json-view] .view-lines'); return v && v.textContent"))
        self.assertIn(expected[40], text)
        self.app.screenshot("documents-json-en.png")

        self.set_view("List")
        self.wait(lambda: self.finds(testid("document-card")))
        self.assertIn(expected[40], self.text_of(self.finds(testid("document-card"))[0]))
        # The view mode is remembered for every collection.
        self.assertEqual(self.d.execute_script("return localStorage.getItem('qndx.viewMode')"), '"list"')

    def test_json_view_copies_the_whole_page_folds_and_finds_far_down(self):
        self.open_collection("sample_store", "orders")
        self.set_view("JSON")
        view = self.wait(lambda: self.find('[data-testid="json-view"] [role="textbox"]'))
        shown = lambda: self.d.execute_script(
            "const v = document.querySelector('[data-testid=json-view] .view-lines'); return v ? v.textContent : ''")
        self.wait(lambda: "orderNo" in shown())

        # A word picked with the mouse copies as it reads. The editor's code is loaded once the page
        # is idle and holds the page while it is evaluated (a double click then arrives as two
        # clicks): wait for it first.
        self.wait(lambda: self.d.execute_script("return !!window.MonacoEnvironment"))
        line = self.find('[data-testid="json-view"] [data-line="3"]')
        ActionChains(self.d).double_click(line).perform()
        word = self.d.execute_script("return document.getSelection().toString()")
        self.assertRegex(word, r"\w")
        view.send_keys(Keys.CONTROL, "c")
        self.assertEqual(self.app.call("plugin:clipboard|read_text"), (True, word))
        self.app.call("plugin:clipboard|write_text", {"text": "-"})
        ActionChains(self.d).context_click(line).perform()
        self.wait(lambda: next(b for b in self.finds('[role="menuitem"]') if b.text == "Copy")).click()
        self.wait(lambda: self.app.call("plugin:clipboard|read_text") == (True, word))

        # Only the lines in view are built, yet Ctrl+A and Ctrl+C copy the whole page.
        view.click()
        view.send_keys(Keys.CONTROL, "a")
        view.send_keys(Keys.CONTROL, "c")
        ok, copied = self.app.call("plugin:clipboard|read_text")
        self.assertTrue(ok, copied)
        numbers = re.findall(r'orderNo: "([^"]+)"', copied)
        self.assertEqual(len(numbers), 20)
        self.assertTrue(copied.startswith("[\n  {\n    _id: ObjectId(") and copied.endswith("\n  }\n]"), copied[-40:])
        last = numbers[-1]
        self.assertNotIn(last, shown())

        # The keyboard scrolls the view.
        view.send_keys(Keys.END)
        self.wait(lambda: last in shown())
        view.send_keys(Keys.HOME)
        self.wait(lambda: last not in shown() and numbers[0] in shown())

        # Folding from the keyboard brings in the full editor, folding at the top line: the whole page.
        view.send_keys(Keys.CONTROL, Keys.SHIFT, "[")
        self.wait(lambda: self.finds('[data-testid="json-view"] .monaco-editor') and shown().startswith("[")
                  and "orderNo" not in shown())

        # Find reaches the last document.
        self.find('[data-testid="json-view"] textarea').send_keys(Keys.CONTROL, "f")
        box = self.wait(lambda: self.find('[data-testid="json-view"] .find-widget.visible textarea'))
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(last, Keys.ENTER)
        self.wait(lambda: last in shown())
        self.app.screenshot("documents-json-find-en.png")
        self.set_view("List")

    def test_database_view_lists_collections_with_their_figures(self):
        row = self.sidebar_row("database", "sample_store")
        self.js_click(row.find_element(By.CSS_SELECTOR, "span.truncate"))
        self.wait(lambda: len(self.finds(testid("dbview-row"))) == 4)
        self.wait(lambda: "4 collections" in self.text_of(self.find(testid("dbview-stats"))))
        names = [r.get_attribute("data-name") for r in self.finds(testid("dbview-row"))]
        self.assertEqual(names, ["customers", "events", "orders", "products"])
        # Sorting by documents puts the largest first.
        self.wait(lambda: "400" in self.text_of(self.finds(testid("dbview-row"))[1]))
        next(h for h in self.finds(f'{testid("dbview-grid")} th') if h.text.startswith("Documents")).click()
        self.assertEqual(self.finds(testid("dbview-row"))[0].get_attribute("data-name"), "events")
        self.app.screenshot("database-view-en.png")
        self.js_click(self.finds(testid("dbview-row"))[0])
        self.wait(lambda: self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=collection-name]')]"
            ".some((e) => e.offsetParent && e.textContent === 'events')"))

    def test_sidebar_filter_keeps_matching_collections(self):
        # A second database, so that clearing the filter has something to bring back.
        self.client[SCRATCH].filter_probe.insert_one({"n": 1})
        self.d.execute_script("window.orvendixStore.getState().refresh(arguments[0])", self.conn_id)
        self.wait(lambda: len(self.finds(testid("sidebar-database"))) >= 2)
        field = self.find(testid("sidebar-filter"))
        # A part of "database.collection" (no "_": the driver has typed it as "-" after earlier
        # tests' shortcuts).
        field.send_keys("store.prod")
        self.wait(lambda: [e.get_attribute("data-name") for e in self.finds(testid("sidebar-collection"))] == ["products"])
        self.assertEqual([e.get_attribute("data-name") for e in self.finds(testid("sidebar-database"))], ["sample_store"])
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        self.wait(lambda: len(self.finds(testid("sidebar-database"))) >= 2)

    def test_bad_filter_shows_the_parse_error_at_its_place_and_keeps_the_text(self):
        self.open_collection("sample_store", "products")
        self.run_query("{ price: { $gt: 5 }, name: }")
        alert = self.wait(lambda: next(iter(self.finds('[data-testid="documents-tab"] [role="alert"]')), None))
        self.assertRegex(alert.text, r"line 1, column 28|1:28")
        self.assertEqual(self.find(testid("query-filter")).get_attribute("value"), "{ price: { $gt: 5 }, name: }")
        self.app.screenshot("documents-parse-error-en.png")

    def test_edit_clone_insert_bulk_update_and_delete(self):
        coll = "orders_copy"
        self.client[SCRATCH].drop_collection(coll)
        source = list(self.client.sample_store.orders.find().sort("orderNo", 1).limit(5))
        self.client[SCRATCH][coll].insert_many(source)
        self.d.execute_script("window.orvendixStore.getState().refresh(arguments[0])", self.conn_id)
        self.open_collection(SCRATCH, coll)
        self.run_query(sort="{ orderNo: 1 }")
        before = self.server_docs(coll, {"orderNo": source[0]["orderNo"]})[0]

        # Edit: add one field in the editor; every other field keeps its value and type.
        card = self.wait(lambda: self.finds(testid("document-card")))[0]
        self.js_click(card.find_element(By.CSS_SELECTOR, '[title="Edit"]'))
        editor = self.wait(lambda: self.find(testid("document-editor")))
        self.editor_text(self.find(testid("editor-text")))
        self.app.screenshot("documents-editor-en.png")
        area = editor.find_element(By.CSS_SELECTOR, "textarea")
        area.send_keys(Keys.CONTROL, Keys.HOME)
        area.send_keys(Keys.END, Keys.ENTER, "e2eMark: 7,")
        area.send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("Document updated")
        after = self.server_docs(coll, {"orderNo": source[0]["orderNo"]})[0]
        self.assertEqual(after.pop("e2eMark"), {"$numberInt": "7"})
        self.assertEqual(after, before)
        self.wait(lambda: "e2eMark" in self.text_of(self.finds(testid("document-card"))[0]))

        # Clone: the copy gets a new _id.
        self.js_click(self.finds(testid("document-card"))[0].find_element(By.CSS_SELECTOR, '[title="Clone"]'))
        self.wait(lambda: self.find(testid("document-editor")))
        self.assertNotIn("_id", self.editor_text(self.find(testid("editor-text"))))
        # Saved from the keyboard: the toast of the edit may still cover the dialog's buttons.
        self.find(f'{testid("document-editor")} textarea').send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("Document inserted")
        copies = self.server_docs(coll, {"orderNo": source[0]["orderNo"]})
        self.assertEqual(len(copies), 2)
        self.assertNotEqual(copies[0]["_id"], copies[1]["_id"])

        # Insert three documents at once.
        self.find(testid("add-data")).click()
        self.find(testid("insert-document")).click()
        editor = self.wait(lambda: self.find(testid("document-editor")))
        self.editor_text(self.find(testid("editor-text")))
        area = editor.find_element(By.CSS_SELECTOR, "textarea")
        area.send_keys(Keys.CONTROL, "a")
        area.send_keys(Keys.DELETE)
        # Typed closers step over the ones the editor inserted itself.
        area.send_keys("[{ orderNo: 'NEW-1' }, { orderNo: 'NEW-2' }, { orderNo: 'NEW-3' }]")
        self.assertEqual(self.editor_text(self.find(testid("editor-text"))),
                         "[{ orderNo: 'NEW-1' }, { orderNo: 'NEW-2' }, { orderNo: 'NEW-3' }]")
        area.send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("3 documents inserted")
        self.assertEqual(len(self.server_docs(coll, {"orderNo": {"$regex": "^NEW-"}})), 3)

        # Bulk update the three new documents.
        self.run_query("{ orderNo: /^NEW-/ }")
        self.wait(lambda: self.range_text() == "1–3 of 3")
        self.find(testid("bulk-update-button")).click()
        dialog = self.wait(lambda: self.find(testid("bulk-update")))
        self.wait(lambda: self.text_of(self.find(testid("bulk-affected"))) == "Affects 3 documents")
        area = dialog.find_element(By.CSS_SELECTOR, f'{testid("bulk-update-text")} textarea')
        area.send_keys(Keys.CONTROL, "a")
        area.send_keys(Keys.DELETE)
        area.send_keys("{ $set: { status: 'bulk' } }")
        self.app.screenshot("documents-bulk-update-en.png")
        area.send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("3 matched, 3 modified")
        self.assertEqual({d["status"] for d in self.server_docs(coll, {"orderNo": {"$regex": "^NEW-"}})}, {"bulk"})

        # Delete one with the arithmetic challenge.
        self.wait_idle()
        self.js_click(self.finds(testid("document-card"))[0].find_element(By.CSS_SELECTOR, '[title="Delete"]'))
        self.app.screenshot("documents-delete-confirm-en.png")
        self.confirm_with_challenge()
        self.wait_toast("Document deleted")
        self.assertEqual(len(self.server_docs(coll, {"orderNo": {"$regex": "^NEW-"}})), 2)

        # A document removed elsewhere after the page showed it: the delete says it found none.
        self.wait_idle()
        card = self.finds(testid("document-card"))[0]
        shown = self.server_docs(coll, {"orderNo": {"$regex": "^NEW-"}})
        gone = next(d for d in shown if f"\"{d['orderNo']}\"" in card.text)
        self.js_click(card.find_element(By.CSS_SELECTOR, '[title="Delete"]'))
        ok, r = self.app.call("delete_document", {"connId": self.conn_id, "db": SCRATCH, "coll": coll, "id": gone["_id"]})
        self.assertEqual((ok, r), (True, 1))
        self.confirm_with_challenge()
        self.wait_toast("Document not found")

        # Bulk delete the rest of the query's documents: the challenge is the exact count.
        self.wait_idle()
        self.find(testid("bulk-delete-button")).click()
        self.answer = "1"
        self.confirm_with_challenge()
        self.wait_toast("1 document deleted")
        self.assertEqual(len(self.server_docs(coll, {"orderNo": {"$regex": "^NEW-"}})), 0)
        self.assertEqual(len(self.server_docs(coll)), 6)

    def test_saving_unchanged_keeps_every_stored_type(self):
        coll = "types"
        self.client[SCRATCH].drop_collection(coll)
        # Written in the shell syntax, so that dates beyond year 9999 can be stored too.
        text = r"""{
          _id: ObjectId("65a1b2c3d4e5f60718293a4b"),
          int32: 5, int64: NumberLong("9007199254740993"), small64: NumberLong(42),
          double: 3.0, negZero: -0.0, tiny: 1e-300,
          text: "quote \" and \\ and\nline", emoji: "🎉 ção",
          date: ISODate("2024-05-01T10:00:00.000Z"),
          farDate: Date(NumberLong("253402300800000")), oldDate: Date(NumberLong("-62167219200001")),
          slashRegex: /a\/b/i, plainSlash: RegExp("a/b", ""), starRegex: RegExp("*x", ""),
          uuid: UUID("00010203-0405-0607-0809-0a0b0c0d0e0f"), shortUuid: BinData(4, "AAE="),
          bin: BinData(0, "AP8Q"), userBin: BinData(128, "YWJj"),
          ts: Timestamp(1700000000, 3),
          nested: { list: [1, NumberLong(2), 3.5, null, true], deep: { "k-1": "v" } },
          empty: {}, none: null
        }"""
        ok, r = self.app.call("insert_documents", {"connId": self.conn_id, "db": SCRATCH, "coll": coll, "documents": text})
        self.assertTrue(ok, r)
        self.d.execute_script("window.orvendixStore.getState().refresh(arguments[0])", self.conn_id)
        self.open_collection(SCRATCH, coll)
        before = self.server_docs(coll)[0]

        # Cloned: the printed text goes through the real parser into a new document, which must
        # hold the same values with the same types. (Cloning rather than saving in place: the test
        # server drops the connection when an update holds a date beyond year 9999.)
        card = self.wait(lambda: self.finds(testid("document-card")))[0]
        self.js_click(card.find_element(By.CSS_SELECTOR, '[title="Clone"]'))
        self.wait(lambda: self.find(testid("document-editor")))
        printed = self.editor_text(self.find(testid("editor-text")))
        self.assertIn('Date(NumberLong("253402300800000"))', printed)
        self.assertIn('RegExp("a/b", "")', printed)
        self.app.screenshot("documents-types-editor-en.png")
        self.find(f'{testid("document-editor")} textarea').send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("Document inserted")
        docs = self.server_docs(coll)
        self.assertEqual(len(docs), 2)
        copy = next(d for d in docs if d["_id"] != before["_id"])
        del copy["_id"]
        original = {k: v for k, v in before.items() if k != "_id"}
        self.assertEqual(json.dumps(copy), json.dumps(original))

    def test_editing_keeps_the_stored_key_order(self):
        # A JavaScript object lists keys such as "2024" or "0" first: the editor, its save, a clone
        # and a delete by _id must follow the stored order all the same.
        coll = "keyorder"
        self.client[SCRATCH].drop_collection(coll)
        self.client[SCRATCH][coll].insert_many([
            {"_id": 1, "name": "x", "2024": 5, "2023": 4, "nested": {"b": 1, "0": 2}},
            {"_id": {"b": 1, "0": 2}, "v": 1},
        ])
        stored = lambda f: self.client[SCRATCH][coll].find_one(f)
        order = ["_id", "name", "2024", "2023", "nested"]
        self.assertEqual(list(stored({"_id": 1})), order)
        self.d.execute_script("window.orvendixStore.getState().refresh(arguments[0])", self.conn_id)
        self.open_collection(SCRATCH, coll)

        def open_editor(title, filter_text):
            # Each step waits for its own toast.
            self.d.execute_script("window.orvendixStore.setState({toasts: []})")
            self.run_query(filter_text)
            card = self.wait(lambda: self.finds(testid("document-card")))[0]
            self.js_click(card.find_element(By.CSS_SELECTOR, f'[title="{title}"]'))
            self.wait(lambda: self.find(testid("document-editor")))
            return self.editor_text(self.find(testid("editor-text")))

        # The card lists the fields in stored order too.
        self.run_query("{ _id: 1 }")
        card = self.text_of(self.wait(lambda: self.finds(testid("document-card")))[0])
        self.assertLess(card.index("name"), card.index("2024"))
        self.assertLess(card.index("2024"), card.index("2023"))

        # Saved as it is: the text and the stored document keep their order.
        text = open_editor("Edit", "{ _id: 1 }")
        self.assertRegex(text, r'(?s)_id: 1,\s*name: "x",\s*"2024": 5,\s*"2023": 4,\s*nested: \{\s*b: 1,\s*"0": 2')
        self.find(f'{testid("document-editor")} textarea').send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("Document updated")
        self.assertEqual(list(stored({"_id": 1})), order)
        self.assertEqual(list(stored({"_id": 1})["nested"]), ["b", "0"])

        # A clone keeps the order of the fields after its new _id.
        self.assertNotIn("_id", open_editor("Clone", "{ _id: 1 }"))
        self.find(f'{testid("document-editor")} textarea').send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("Document inserted")
        self.assertEqual(list(stored({"name": "x", "_id": {"$ne": 1}})), order)

        # An _id that is a document with such a key: its document can be saved and deleted.
        text = open_editor("Edit", "{ v: 1 }")
        self.assertRegex(text, r'(?s)_id: \{\s*b: 1,\s*"0": 2\s*\}')
        self.find(f'{testid("document-editor")} textarea').send_keys(Keys.CONTROL, Keys.ENTER)
        self.wait_toast("Document updated")
        self.assertEqual(list(stored({"v": 1})["_id"]), ["b", "0"])
        self.wait_idle()
        self.d.execute_script("window.orvendixStore.setState({toasts: []})")
        self.js_click(self.finds(testid("document-card"))[0].find_element(By.CSS_SELECTOR, '[title="Delete"]'))
        self.confirm_with_challenge()
        self.wait_toast("Document deleted")
        self.assertIsNone(stored({"v": 1}))

    def test_cleared_editor_does_not_wipe_the_document(self):
        coll = "wipe"
        self.client[SCRATCH].drop_collection(coll)
        self.client[SCRATCH][coll].insert_one({"_id": 1, "keep": "me"})
        self.d.execute_script("window.orvendixStore.getState().refresh(arguments[0])", self.conn_id)
        self.open_collection(SCRATCH, coll)
        card = self.wait(lambda: self.finds(testid("document-card")))[0]
        self.js_click(card.find_element(By.CSS_SELECTOR, '[title="Edit"]'))
        editor = self.wait(lambda: self.find(testid("document-editor")))
        self.editor_text(self.find(testid("editor-text")))
        area = editor.find_element(By.CSS_SELECTOR, "textarea")
        area.send_keys(Keys.CONTROL, "a")
        area.send_keys(Keys.DELETE)
        self.find(f'{testid("document-editor")} textarea').send_keys(Keys.CONTROL, Keys.ENTER)
        alert = self.wait(lambda: next(iter(editor.find_elements(By.CSS_SELECTOR, '[role="alert"]')), None))
        self.assertIn("only its _id", alert.text)
        self.assertEqual(self.client[SCRATCH][coll].find_one({"_id": 1}), {"_id": 1, "keep": "me"})
        # The cleared text is a change: closing asks before throwing it away.
        self.find(f'{testid("document-editor")} button[aria-label="Close"]').click()
        self.wait(lambda: self.find(testid("confirm-dialog"))).find_element(By.CSS_SELECTOR, testid("confirm-button")).click()
        self.wait(lambda: not self.finds(testid("document-editor")))

    def test_create_rename_and_drop_a_collection(self):
        self.client[SCRATCH].drop_collection("made")
        self.client[SCRATCH].drop_collection("renamed")
        self.client[SCRATCH]["anchor"].insert_one({"a": 1})
        self.d.execute_script("window.orvendixStore.getState().refresh(arguments[0])", self.conn_id)
        row = self.sidebar_row("database", SCRATCH)
        self.js_click(row.find_element(By.CSS_SELECTOR, testid("create-collection")))
        dialog = self.wait(lambda: self.find(testid("create-dialog")))
        dialog.find_element(By.CSS_SELECTOR, testid("create-coll")).send_keys("made")
        # A capped maximum that is not a number keeps the dialog from creating.
        dialog.find_element(By.CSS_SELECTOR, 'input[type="checkbox"]').click()
        dialog.find_element(By.CSS_SELECTOR, testid("create-max")).send_keys("abc")
        self.assertFalse(self.find(testid("create-submit")).is_enabled())
        self.app.screenshot("create-collection-en.png")
        dialog.find_element(By.CSS_SELECTOR, 'input[type="checkbox"]').click()
        self.find(testid("create-submit")).click()
        self.wait_toast(f"Collection {SCRATCH}.made created")
        self.wait(lambda: self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=collection-name]')]"
            ".some((e) => e.offsetParent && e.textContent === 'made')"))
        self.assertIn("made", self.client[SCRATCH].list_collection_names())

        made = self.sidebar_row("collection", "made")
        self.js_click(made.find_element(By.CSS_SELECTOR, testid("rename-collection")))
        field = self.wait(lambda: self.find(testid("rename-input")))
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("renamed", Keys.ENTER)
        self.wait_toast("Collection renamed to renamed")
        names = self.client[SCRATCH].list_collection_names()
        self.assertIn("renamed", names)
        self.assertNotIn("made", names)
        # The old collection's tab closed with the rename.
        self.assertFalse(self.finds(testid("collection-tab")))

        renamed = self.sidebar_row("collection", "renamed")
        self.js_click(renamed.find_element(By.CSS_SELECTOR, testid("drop-collection")))
        self.answer = "renamed"
        self.app.screenshot("drop-collection-en.png")
        self.confirm_with_challenge()
        self.wait_toast("Collection renamed deleted")
        self.assertNotIn("renamed", self.client[SCRATCH].list_collection_names())

    def test_screens_in_each_language(self):
        self.open_collection("sample_store", "products")
        self.set_view("Table")
        self.wait(lambda: self.finds(testid("table-row")))
        words = {"es": ("Buscar", "Tabla"), "pt": ("Buscar", "Tabela"), "zh": ("查询", "表格"), "en": ("Find", "Table")}
        for code, (find, table) in words.items():
            self.find(testid("language-button")).click()
            self.wait(lambda: self.find(testid(f"language-item-{code}"))).click()
            self.wait(lambda: self.text_of(self.find(testid("find-button"))) == find)
            self.assertIn(table, [b.text for b in self.finds("[aria-pressed]")])
            self.app.screenshot(f"documents-table-{code}.png")
            self.find(testid("options-button")).click()
            self.find(testid("bulk-update-button")).click()
            self.wait(lambda: self.find(testid("bulk-update")))
            self.app.screenshot(f"documents-bulk-update-{code}.png")
            self.find(f'{testid("bulk-update")} button[aria-label]').click()
            self.find(testid("options-button")).click()
            self.wait(lambda: not self.finds(testid("bulk-update")))


if __name__ == "__main__":
    unittest.main()
