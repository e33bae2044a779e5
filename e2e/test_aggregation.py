"""Aggregation builder, indexes tab and schema view in the real window.

Pipelines, indexes and the schema sample run on the second test server (mongo-java-server), which
runs $lookup, $group, $out, $sample and partial indexes (the schema of a server without $sample
runs on the first, FerretDB); hiding and unhiding an index needs collMod, which no local server
runs, so that part talks to the scripted server.

Each test connects with the `connect` command and hands the connection to the page's store, as
the connection screen would, then opens the collection tab on the wanted sub-tab through the store.
"""
import contextlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import pymongo
from bson.int64 import Int64
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import ROOT, App

URI = os.environ.get("ORVENDIX_TEST_MONGO2_URI")
DB = "e2e_agg"
MOCK = os.path.join(ROOT, "tests", "mock", "mongo_mock.py")


def testid(name):
    return f'[data-testid="{name}"]'


def cursor(ns, docs):
    return {"cursor": {"id": 0, "ns": ns, "firstBatch": docs}, "ok": 1}


@contextlib.contextmanager
def scripted_server(rules):
    """The scripted server answering `rules`; yields its port and a function that reads the
    commands it received."""
    log = tempfile.mktemp(prefix="mock-", suffix=".jsonl")
    mock = subprocess.Popen([sys.executable, MOCK, json.dumps(rules), log], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)

    def received(command):
        with open(log) as f:
            return [e["doc"] for e in map(json.loads, f) if e["command"] == command]
    try:
        yield int(mock.stdout.readline()), received
    finally:
        mock.stdin.close()
        mock.wait(timeout=10)
        mock.stdout.close()


@unittest.skipUnless(URI, "needs the second test server (scripts/test-env)")
class AggregationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.client = pymongo.MongoClient(URI, serverSelectionTimeoutMS=5000)
        cls.app = App(env={"LANGUAGE": "en_US"})
        cls.d = cls.app.driver
        cls.app.wait_for(testid("frame-root"))
        WebDriverWait(cls.d, 20).until(lambda d: d.execute_script(
            "return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"))
        cls.conn_id = cls.connect(URI, "second server")

    @classmethod
    def connect(cls, uri, name):
        ok, conn = cls.app.call("connect", {"uri": uri, "name": name})
        assert ok, conn
        cls.d.execute_script("window.orvendixStore.getState().addConnection(arguments[0])", conn)
        return conn["connId"]

    def disconnect(self, conn_id):
        self.app.call("disconnect", {"connId": conn_id})
        self.d.execute_script("window.orvendixStore.getState().removeConnection(arguments[0])", conn_id)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.client.close()

    def setUp(self):
        self.client.drop_database(DB)
        db = self.client[DB]
        db.orders.insert_many([
            {"_id": 1, "cust": "a", "qty": 2},
            {"_id": 2, "cust": "b", "qty": 5},
            {"_id": 3, "cust": "a", "qty": 1},
        ])
        db.customers.insert_many([{"_id": "a", "name": "Ann"}, {"_id": "b", "name": "Bob"}])
        # A fresh collection tab each time: builders and sub-tabs start anew.
        self.d.execute_script("window.orvendixStore.getState().closeTabsWhere(() => true)")

    # ---- helpers ---------------------------------------------------------------------------

    def wait(self, predicate, timeout=20):
        try:
            return WebDriverWait(self.d, timeout).until(lambda d: predicate())
        except Exception:
            self.app.screenshot(f"failed-{self._testMethodName}.png")
            raise

    def finds(self, css, root=None):
        return (root or self.d).find_elements(By.CSS_SELECTOR, css)

    def find(self, css, root=None):
        return self.wait(lambda: next(iter(self.finds(css, root)), None))

    def open_tab(self, coll, sub, conn_id=None, db=DB):
        self.d.execute_script(
            "window.orvendixStore.getState().openTab({kind: 'collection', connId: arguments[0],"
            " db: arguments[1], coll: arguments[2], subTab: arguments[3]})", conn_id or self.conn_id, db, coll, sub)

    def type_in_editor(self, container, text, close_completion=True):
        """Replaces the text of the code editor inside `container`; typed closers step over
        the ones the editor inserted itself."""
        self.wait(lambda: self.finds("[data-ready] textarea", container))
        area = self.finds("[data-ready] textarea", container)[0]
        self.d.execute_script("arguments[0].focus()", area)
        area.send_keys(Keys.CONTROL, "a")
        area.send_keys(Keys.DELETE)
        area.send_keys(text)
        if close_completion:  # in a dialog, Escape would close the dialog instead
            area.send_keys(Keys.ESCAPE)

    def card(self, n):
        return self.wait(lambda: (self.finds(testid("stage-card")) + [None] * 9)[n - 1])

    def wait_preview(self, n, count, contains=None):
        def ready():
            counts = self.finds(testid("preview-count"), self.card(n))
            if not counts or not counts[0].text.startswith(count):
                return False
            return contains is None or contains in self.find(testid("stage-preview"), self.card(n)).text
        self.wait(ready)

    def answer_sum(self):
        dialog = self.find(testid("confirm-dialog"))
        a, b = map(int, re.search(r"(\d+) \+ (\d+)", dialog.text).groups())
        self.find(testid("confirm-answer")).send_keys(str(a + b))
        self.find(testid("confirm-button")).click()
        self.wait(lambda: not self.finds(testid("confirm-dialog")))

    def cancel_confirm(self):
        self.find(testid("confirm-answer")).send_keys(Keys.ESCAPE)
        self.wait(lambda: not self.finds(testid("confirm-dialog")))

    def wait_toast(self, text):
        # Read in one script: a toast that times out between a lookup and its text read is no error.
        shown = f'return [...document.querySelectorAll(\'{testid("toast-stack")} [role]\')].map((e) => e.innerText)'
        self.wait(lambda: any(text in t for t in self.d.execute_script(shown)))

    def choose_language(self, code):
        # Toasts may lie over the status bar: a script click reaches the button under them.
        self.js_click(self.find(testid("language-button")))
        self.js_click(self.find(testid(f"language-item-{code}")))

    def js_click(self, element):
        # Row actions show only under the pointer; a script click reaches them either way.
        self.d.execute_script("arguments[0].click()", element)

    # ---- tests -----------------------------------------------------------------------------

    def test_three_stages_by_clicks_preview_each_and_run(self):
        self.open_tab("orders", "aggregations")
        self.type_in_editor(self.card(1), "{ qty: { $gte: 1 } }")
        self.wait_preview(1, "3 docs in sample")
        self.find(testid("input-docs"))

        self.finds(testid("add-stage"))[0].click()
        Select(self.find("select", self.card(2))).select_by_value("$lookup")
        self.type_in_editor(self.card(2), '{ from: "customers", localField: "cust", foreignField: "_id", as: "c" }')
        self.wait_preview(2, "3 docs in sample", contains="Ann")

        self.finds(testid("add-stage"))[1].click()
        Select(self.find("select", self.card(3))).select_by_value("$group")
        self.type_in_editor(self.card(3), '{ _id: "$cust", total: { $sum: "$qty" } }')
        self.wait_preview(3, "2 docs in sample")
        self.assertEqual(self.find(testid("aggregation-view")).find_element(By.XPATH, ".//span[contains(., 'active stage')]").text,
                         "3 active stages")
        self.app.screenshot("aggregation-stages-en.png")

        self.find(testid("agg-run")).click()
        count = self.find(testid("result-count"))
        self.wait(lambda: count.text.startswith("2 documents"))
        docs = self.find(testid("result-docs")).text
        self.assertRegex(docs, r'_id: "a",\s*total: 3')
        self.assertRegex(docs, r'_id: "b",\s*total: 5')
        self.app.screenshot("aggregation-result-en.png")

    def test_a_stage_ending_in_a_line_comment_previews_and_runs(self):
        self.open_tab("orders", "aggregations")
        self.type_in_editor(self.card(1), "{ qty: { $gte: 2 } } // bigger orders")
        self.wait_preview(1, "2 docs in sample")
        self.find(testid("agg-run")).click()
        count = self.find(testid("result-count"))
        self.wait(lambda: count.text.startswith("2 documents"))

    def test_out_asks_for_the_sum_in_stage_and_text_mode(self):
        self.open_tab("orders", "aggregations")
        Select(self.find("select", self.card(1))).select_by_value("$out")
        self.type_in_editor(self.card(1), '"agg_copy"')
        self.wait(lambda: "$out/$merge are not run in the preview" in self.find(testid("stage-preview"), self.card(1)).text)
        self.find(testid("agg-run")).click()
        self.cancel_confirm()
        self.assertNotIn("agg_copy", self.client[DB].list_collection_names())
        self.find(testid("agg-run")).click()
        self.app.screenshot("aggregation-write-confirm-en.png")
        self.answer_sum()
        self.wait_toast("Pipeline executed")
        self.assertEqual(self.client[DB].agg_copy.count_documents({}), 3)

        # Text mode: the stage list holds no write stage, the text does.
        self.find(testid("agg-back")).click()
        Select(self.find("select", self.card(1))).select_by_value("$match")
        self.find(testid("agg-mode")).click()
        self.type_in_editor(self.find(testid("agg-text")), '[{ $match: { cust: "a" } }, { $out: "agg_copy2" }]')
        self.find(testid("agg-run")).click()
        self.find(testid("confirm-dialog"))
        self.answer_sum()
        self.wait_toast("Pipeline executed")
        self.assertEqual(self.client[DB].agg_copy2.count_documents({}), 2)

    def test_key_order_typed_in_text_reaches_the_server_from_the_cards(self):
        # JavaScript objects list keys such as "1" first; the cards and results keep the typed order.
        self.client[DB].keyed.insert_many([{"_id": 1, "b": 1, "1": 1}, {"_id": 2, "b": 0, "1": 0}, {"_id": 3, "b": 1, "1": 2}])
        self.open_tab("keyed", "aggregations")
        self.card(1)
        self.find(testid("agg-mode")).click()
        self.type_in_editor(self.find(testid("agg-text")), '[{ $sort: { b: 1, "1": -1 } }]')
        self.find(testid("agg-mode")).click()
        self.wait(lambda: not self.finds(testid("agg-text")))
        self.find(testid("agg-run")).click()
        count = self.find(testid("result-count"))
        self.wait(lambda: count.text.startswith("3 documents"))
        docs = self.find(testid("result-docs")).text
        # Sorted on b first, then "1" descending; each document printed in its stored order.
        self.assertRegex(docs, r'(?s)_id: 2,\s*b: 0,\s*"1": 0.*_id: 3,\s*b: 1,\s*"1": 2.*_id: 1,\s*b: 1,\s*"1": 1')

    def test_compound_index_keys_keep_their_order(self):
        self.open_tab("orders", "indexes")
        self.find(testid("create-index")).click()
        dialog = self.find(testid("create-index-dialog"))
        self.find('input[aria-label="Fields 1"]', dialog).send_keys("b")
        self.js_click(dialog.find_element(By.XPATH, ".//button[contains(., 'Add field')]"))
        self.find('input[aria-label="Fields 2"]', dialog).send_keys("2")
        self.find(testid("create-index-submit")).click()
        self.wait_toast("Index b_1_2_1 created")
        self.assertEqual(list(self.client[DB].orders.index_information()["b_1_2_1"]["key"]), [("b", 1), ("2", 1)])
        row = self.find(f'{testid("index-row")}[data-name="b_1_2_1"]')
        self.assertRegex(row.text, r"b 1\s*2 1")

    def test_create_a_partial_index_and_drop_it(self):
        self.open_tab("orders", "indexes")
        self.find(testid("create-index")).click()
        dialog = self.find(testid("create-index-dialog"))
        self.find('input[aria-label="Fields 1"]', dialog).send_keys("qty")
        self.type_in_editor(self.find(testid("partial-filter")), "{ qty: { $gt: 1 } }", close_completion=False)
        self.app.screenshot("indexes-create-en.png")
        self.find(testid("create-index-submit")).click()
        self.wait_toast("Index qty_1 created")
        info = self.client[DB].orders.index_information()
        self.assertEqual(info["qty_1"].get("partialFilterExpression"), {"qty": {"$gt": 1}})
        row = self.find(f'{testid("index-row")}[data-name="qty_1"]')
        self.assertIn("PARTIAL", row.text.upper())
        self.app.screenshot("indexes-list-en.png")

        self.js_click(row.find_element(By.CSS_SELECTOR, 'button[title="Delete"]'))
        self.find(testid("confirm-answer")).send_keys("qty_1")
        self.find(testid("confirm-button")).click()
        self.wait_toast("Index qty_1 dropped")
        self.assertNotIn("qty_1", self.client[DB].orders.index_information())
        self.wait(lambda: not self.finds(f'{testid("index-row")}[data-name="qty_1"]'))

    def test_hide_and_unhide_through_scripted_replies(self):
        ns = "m.c"
        base = [{"v": 2, "key": {"_id": 1}, "name": "_id_"}]
        visible = cursor(ns, base + [{"v": 2, "key": {"a": 1}, "name": "a_1"}])
        hidden = cursor(ns, base + [{"v": 2, "key": {"a": 1}, "name": "a_1", "hidden": True}])
        rules = [
            {"command": "listIndexes", "replies": [visible, hidden, visible]},
            {"command": "aggregate", "reply": cursor(ns, [])},
            {"command": "listCollections", "reply": cursor("m.$cmd.listCollections",
                                                           [{"name": "c", "type": "collection", "options": {},
                                                             "info": {"readOnly": False}}])},
            {"command": "collMod", "reply": {"ok": 1}},
        ]
        with scripted_server(rules) as (port, received):
            conn = self.connect(f"mongodb://127.0.0.1:{port}/?directConnection=true", "scripted")
            self.open_tab("c", "indexes", conn_id=conn, db="m")
            row = self.find(f'{testid("index-row")}[data-name="a_1"]')
            self.js_click(row.find_element(By.CSS_SELECTOR, 'button[title="Hide from planner"]'))
            self.wait_toast("Index a_1 hidden from the planner")
            row = self.wait(lambda: next((r for r in self.finds(f'{testid("index-row")}[data-name="a_1"]')
                                          if "HIDDEN" in r.text.upper()), None))
            self.js_click(row.find_element(By.CSS_SELECTOR, 'button[title="Make visible"]'))
            self.wait_toast("Index a_1 is visible")
            self.assertEqual([(m["collMod"], m["index"]["name"], m["index"]["hidden"]) for m in received("collMod")],
                             [("c", "a_1", True), ("c", "a_1", False)])
            self.disconnect(conn)

    def test_explain_of_a_pipeline_through_scripted_replies(self):
        # No local server explains; the reply is one MongoDB gives for an aggregation ($cursor form).
        reply = {"stages": [{"$cursor": {
            "queryPlanner": {"winningPlan": {"stage": "SORT", "inputStage": {
                "stage": "FETCH", "inputStage": {"stage": "IXSCAN", "indexName": "cust_1",
                                                 "keyPattern": {"cust": 1}, "direction": "forward"}}}},
            "executionStats": {"nReturned": 2, "executionTimeMillis": 0, "totalKeysExamined": 40,
                               "totalDocsExamined": 40}}}, {"$group": {"_id": "$cust"}}], "ok": 1}
        rules = [{"command": "explain", "reply": reply},
                 {"command": "aggregate", "reply": cursor("m.c", [])},
                 {"command": "listCollections", "reply": cursor("m.$cmd.listCollections",
                                                                [{"name": "c", "type": "collection"}])}]
        with scripted_server(rules) as (port, received):
            conn = self.connect(f"mongodb://127.0.0.1:{port}/?directConnection=true", "scripted")
            self.open_tab("c", "aggregations", conn_id=conn, db="m")
            self.type_in_editor(self.card(1), '{ cust: "a" }')
            self.find(testid("aggregation-view")).find_element(By.XPATH, ".//button[normalize-space()='Explain']").click()
            dialog = self.find(testid("explain-dialog"))
            self.wait(lambda: self.finds(testid("plan-node"), dialog))
            self.assertEqual([n.get_attribute("textContent") for n in self.finds(testid("plan-stage"), dialog)],
                             ["SORT", "FETCH", "IXSCANcust_1forward"])
            insights = [e.text for e in self.finds(testid("explain-insight"), dialog)]
            self.assertEqual(insights, [
                "Uses index: cust_1",
                "In-memory sort (SORT) — an index matching the sort order avoids this cost.",
                "20 documents examined per document returned — the filter is not very selective for the index used.",
            ])
            self.assertIn("0 ms", dialog.text)
            self.app.screenshot("explain-en.png")
            explained = [d["explain"] for d in received("explain")]
            self.assertEqual(explained[0]["aggregate"], "c")
            self.assertEqual(explained[0]["pipeline"], [{"$match": {"cust": "a"}}])
            dialog.find_element(By.CSS_SELECTOR, 'button[aria-label="Close"]').click()
            self.disconnect(conn)

    def test_schema_sample_value_fills_the_documents_filter(self):
        # As the sidebar opens it: on the documents first, then over to the schema.
        self.open_tab("orders", "documents")
        self.find(testid("documents-tab"))
        self.find(testid("subtab-schema")).click()
        self.find(testid("schema-analyze")).click()
        summary = self.find(testid("schema-summary"))
        self.wait(lambda: summary.text.startswith("3 documents sampled"))
        card = self.find(f'{testid("field-card")}[data-path="cust"]')
        self.assertIn("present in 100% (3)", card.text)
        self.app.screenshot("schema-en.png")
        chip = next(c for c in self.finds(testid("sample-chip"), card) if c.get_attribute("textContent") == '"a"')
        chip.click()
        field = self.find(testid("query-filter"))
        self.wait(lambda: field.is_displayed() and "cust" in (field.get_attribute("value") or field.text))
        self.assertEqual((field.get_attribute("value") or field.text).strip(), '{ cust: "a" }')
        active = self.d.execute_script(
            "const s = window.orvendixStore.getState(); return s.tabs.find((t) => t.id === s.activeTabId).subTab")
        self.assertEqual(active, "documents")

    def test_schema_sample_beyond_double_precision_filters_on_its_own_value(self):
        self.client[DB].big.insert_many([{"_id": 1, "n": Int64(2**53 + 1)}, {"_id": 2, "n": Int64(2**53)}])
        self.open_tab("big", "documents")
        self.find(testid("documents-tab"))
        self.find(testid("subtab-schema")).click()
        self.find(testid("schema-analyze")).click()
        card = self.find(f'{testid("field-card")}[data-path="n"]')
        self.wait(lambda: len(self.finds(testid("sample-chip"), card)) == 2)
        chips = sorted(c.get_attribute("textContent") for c in self.finds(testid("sample-chip"), card))
        self.assertEqual(chips, ['9007199254740992', 'NumberLong("9007199254740993")'])
        next(c for c in self.finds(testid("sample-chip"), card) if "NumberLong" in c.get_attribute("textContent")).click()
        field = self.find(testid("query-filter"))
        self.wait(lambda: field.is_displayed() and "n" in (field.get_attribute("value") or field.text))
        self.assertEqual((field.get_attribute("value") or field.text).strip(), '{ n: NumberLong("9007199254740993") }')

    @unittest.skipUnless(os.environ.get("ORVENDIX_TEST_MONGO_URI"), "needs the first test server (scripts/test-env)")
    def test_schema_on_a_server_without_sample_reads_the_first_documents(self):
        # FerretDB, the sandbox server, refuses $sample.
        uri = os.environ["ORVENDIX_TEST_MONGO_URI"]
        with pymongo.MongoClient(uri, serverSelectionTimeoutMS=5000) as first:
            first.drop_database(DB)
            first[DB].people.insert_many([{"_id": i, "name": n} for i, n in enumerate(["Ann", "Bob", "Cy"])])
            conn = self.connect(uri, "first server")
            try:
                self.open_tab("people", "documents", conn_id=conn)
                self.find(testid("documents-tab"))
                self.find(testid("subtab-schema")).click()
                self.find(testid("schema-analyze")).click()
                summary = self.find(testid("schema-summary"))
                self.wait(lambda: summary.text.startswith(
                    "First 3 documents in natural order — this server cannot take a random sample"))
                self.assertIn("present in 100% (3)", self.find(f'{testid("field-card")}[data-path="name"]').text)
                self.assertFalse(self.finds('[role="alert"]', self.find(testid("schema-view"))))
                self.app.screenshot("schema-first-documents-en.png")
            finally:
                self.disconnect(conn)
                first.drop_database(DB)

    def test_screens_in_every_language(self):
        texts = {"es": ("Ejecutar", "Crear índice", "Analizar esquema"),
                 "pt": ("Executar", "Criar índice", "Analisar schema"),
                 "zh": ("运行", "创建索引", "分析结构"),
                 "en": ("Run", "Create index", "Analyze schema")}
        try:
            for code, (run, create, analyze) in texts.items():
                self.d.execute_script("window.orvendixStore.getState().closeTabsWhere(() => true)")
                self.choose_language(code)
                self.open_tab("orders", "aggregations")
                self.wait(lambda: self.find(testid("agg-run")).text == run)
                self.wait(lambda: self.finds(testid("preview-count"), self.card(1)))
                self.app.screenshot(f"aggregation-{code}.png")
                self.find(testid("subtab-indexes")).click()
                self.wait(lambda: self.find(testid("create-index")).text == create)
                self.find(testid("index-row"))
                self.app.screenshot(f"indexes-{code}.png")
                self.find(testid("subtab-schema")).click()
                self.wait(lambda: self.find(testid("schema-analyze")).text == analyze)
                self.find(testid("schema-analyze")).click()
                self.find(testid("field-card"))
                self.app.screenshot(f"schema-{code}.png")
        finally:
            self.choose_language("en")



if __name__ == "__main__":
    unittest.main()
