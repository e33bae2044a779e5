"""Export, import, dump and restore in the real window, against the second test server, with the
native file dialogs answered through the automation path (ORVENDIX_AUTOMATION_DIALOG_PATH): a
filtered, sorted find exported to CSV and imported into a new collection with column types
chosen in the preview; a gzip dump restored under another database through the target mapping;
a long export and a long restore cancelled; screenshots of the dialogs and the tools tab in the
four languages."""
import csv
import os
import shutil
import tempfile
import unittest

import pymongo
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import App

URI = os.environ.get("ORVENDIX_TEST_MONGO2_URI")
# FerretDB reads and writes slowly enough that a job of 30,000 documents can be cancelled midway.
SLOW_URI = os.environ.get("ORVENDIX_TEST_MONGO_URI")
DB = "e2e_transfer"


def testid(name):
    return f'[data-testid="{name}"]'


class Window:
    """One program whose file dialogs all answer `path`, connected to the second server."""

    def __init__(self, path, uri=URI):
        self.app = App(env={"LANGUAGE": "en_US", "ORVENDIX_AUTOMATION_DIALOG_PATH": path})
        self.d = self.app.driver
        self.app.wait_for(testid("frame-root"))
        WebDriverWait(self.d, 20).until(lambda d: d.execute_script(
            "return !!window.orvendixStore && !document.querySelector('[data-testid=splash]')"))
        ok, conn = self.app.call("connect", {"uri": uri, "name": "transfer"})
        assert ok, conn
        self.d.execute_script("window.orvendixStore.getState().addConnection(arguments[0])", conn)
        self.conn_id = conn["connId"]

    def open_tab(self, **request):
        self.d.execute_script("window.orvendixStore.getState().openTab(arguments[0])", {"connId": self.conn_id, **request})

    def click(self, name):
        el = self.app.wait_for(testid(name))
        WebDriverWait(self.d, 20).until(lambda d: el.is_enabled())
        el.click()
        return el

    def wait_gone(self, name, timeout=60):
        WebDriverWait(self.d, timeout).until(lambda d: not d.find_elements(By.CSS_SELECTOR, testid(name)))

    def visible(self, css):
        return [e for e in self.d.find_elements(By.CSS_SELECTOR, css) if e.is_displayed()]

    def one(self, name):
        WebDriverWait(self.d, 30).until(lambda d: self.visible(testid(name)))
        return self.visible(testid(name))[0]

    def settle(self, name):
        """Waits until nothing in `name` shows a spinner (a preview in flight)."""
        WebDriverWait(self.d, 20).until(lambda d: not d.find_elements(By.CSS_SELECTOR, f"{testid(name)} .animate-spin"))

    def close(self):
        self.app.close()


def plain(docs):
    return [dict(d) for d in docs]


@unittest.skipUnless(URI, "needs the second test server (scripts/test-env)")
class TransferTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.client = pymongo.MongoClient(URI, serverSelectionTimeoutMS=5000)
        cls.client.drop_database(DB)
        cls.client.drop_database(DB + "_copy")
        cls.client[DB].people.insert_many(
            [{"_id": i, "name": f"person {i}", "age": 20 + i % 7, "score": float(i)} for i in range(12)])
        cls.work = tempfile.mkdtemp(prefix="orvendix-transfer-")

    @classmethod
    def tearDownClass(cls):
        cls.client.drop_database(DB)
        cls.client.drop_database(DB + "_copy")
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_csv_export_of_a_sorted_find_imports_into_a_new_collection_with_chosen_types(self):
        path = os.path.join(self.work, "people.csv")
        w = Window(path)
        try:
            w.open_tab(kind="collection", db=DB, coll="people")
            box = w.one("query-filter")
            box.send_keys("{age: {$gte: 23}}")
            w.one("options-button").click()
            sort = [e for e in w.d.find_elements(By.XPATH, "//label[span[text()='Sort']]/input") if e.is_displayed()][0]
            sort.send_keys("{score: -1}")
            w.one("find-button").click()
            w.one("export-button").click()
            dialog = w.app.wait_for(testid("export-dialog"))
            self.assertTrue(w.d.find_element(By.CSS_SELECTOR, testid("export-scope-query")).is_selected())
            dialog.find_element(By.XPATH, ".//button[text()='CSV']").click()
            w.app.wait_for(testid("export-columns"))
            w.app.screenshot("transfer-export-dialog-en.png")
            w.click("export-run")
            w.wait_gone("export-dialog")
            with open(path, newline="") as f:
                rows = list(csv.reader(f))
            expected = [d for d in self.client[DB].people.find({"age": {"$gte": 23}}).sort("score", -1)]
            self.assertEqual(rows[0], ["_id", "name", "age", "score"])
            self.assertEqual([int(r[0]) for r in rows[1:]], [d["_id"] for d in expected])

            # Into a new collection, through the tools tab's launcher; scores typed as doubles
            # (whole ones would be read as integers) and a drop asked for by name.
            w.open_tab(kind="tools", db=DB, coll="people_copy", tool="import")
            w.click("import-open")
            w.app.wait_for(testid("import-dialog"))
            w.click("import-pick")
            w.app.wait_for(testid("import-preview-table"))
            Select(w.app.wait_for(testid("import-type-score"))).select_by_value("double")
            w.settle("import-dialog")
            w.d.find_element(By.XPATH, "//label[contains(., 'Drop collection first')]/input").click()
            w.app.screenshot("transfer-import-dialog-en.png")
            w.click("import-run")
            confirm = w.app.wait_for(testid("confirm-button"))
            self.assertFalse(confirm.is_enabled())
            w.app.wait_for(testid("confirm-answer")).send_keys("people_cop")
            self.assertFalse(confirm.is_enabled())
            w.app.wait_for(testid("confirm-answer")).send_keys("y")
            confirm.click()
            summary = w.app.wait_for(testid("import-summary"), timeout=60)
            self.assertIn(str(len(expected)), summary.text)
            w.app.screenshot("transfer-import-summary-en.png")
            copied = plain(self.client[DB].people_copy.find().sort("_id", 1))
            self.assertEqual(copied, plain(sorted(expected, key=lambda d: d["_id"])))
            self.assertTrue(all(isinstance(d["score"], float) for d in copied))
        finally:
            w.close()

    def test_a_group_pipeline_exports_its_own_columns(self):
        path = os.path.join(self.work, "groups.csv")
        w = Window(path)
        try:
            w.d.execute_script("window.orvendixStore.getState().openTab(arguments[0])",
                               {"kind": "collection", "connId": w.conn_id, "db": DB, "coll": "people", "subTab": "aggregations"})
            card = w.one("stage-card")
            Select(card.find_element(By.CSS_SELECTOR, "select")).select_by_value("$group")
            WebDriverWait(w.d, 30).until(lambda d: card.find_elements(By.CSS_SELECTOR, "[data-ready] textarea"))
            area = card.find_elements(By.CSS_SELECTOR, "[data-ready] textarea")[0]
            w.d.execute_script("arguments[0].focus()", area)
            area.send_keys(Keys.CONTROL, "a")
            area.send_keys(Keys.DELETE)
            area.send_keys('{ _id: "$age", people: { $sum: 1 } }')
            area.send_keys(Keys.ESCAPE)
            w.click("agg-run")
            w.one("result-count")
            w.d.find_element(By.XPATH, "//button[normalize-space()='Export full result']").click()
            dialog = w.app.wait_for(testid("export-dialog"))
            self.assertTrue(w.d.find_element(By.CSS_SELECTOR, testid("export-scope-pipeline")).is_selected())
            dialog.find_element(By.XPATH, ".//button[text()='CSV']").click()
            w.click("export-run")
            w.wait_gone("export-dialog")
            with open(path, newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0], ["_id", "people"])
            self.assertEqual(sorted(int(r[0]) for r in rows[1:]), sorted(set(20 + i % 7 for i in range(12))))
            self.assertEqual(sum(int(r[1]) for r in rows[1:]), 12)
        finally:
            w.close()

    def test_gzip_dump_restores_under_another_database(self):
        root = os.path.join(self.work, "dump")
        os.makedirs(root, exist_ok=True)
        w = Window(root)
        try:
            w.open_tab(kind="tools", db=DB, tool="dump")
            w.click("dump-pick-folder")
            WebDriverWait(w.d, 10).until(lambda d: d.find_element(By.CSS_SELECTOR, testid("dump-outdir")).get_attribute("title") == root)
            w.d.find_element(By.XPATH, "//label[contains(., 'Compress with gzip')]/input").click()
            w.click("dump-run")
            w.app.wait_for(testid("dump-result"), timeout=60)
            self.assertTrue(os.path.exists(os.path.join(root, DB, "people.bson.gz")))
            w.app.screenshot("transfer-dump-en.png")

            w.click("tools-nav-restore")
            w.click("restore-pick-folder")
            w.app.wait_for(testid("restore-entries"), timeout=30)
            field = w.app.wait_for(testid("restore-all-db"))
            field.clear()
            field.send_keys(DB + "_copy")
            w.click("restore-apply-all")
            w.click("restore-run")
            w.app.wait_for(testid("restore-result"), timeout=60)
            w.app.screenshot("transfer-restore-en.png")
            self.assertEqual(plain(self.client[DB + "_copy"].people.find().sort("_id", 1)),
                             plain(self.client[DB].people.find().sort("_id", 1)))
        finally:
            w.close()


LONG_COLL = "customer_orders_archive_of_the_northern_region_2019_to_2024_with_returns"
# The texts each language must show: the import summary's word and the restore error.
LANGUAGES = {
    "en": ("inserted", "Select a dump folder"),
    "es": ("insertado", "Seleccione una carpeta de volcado"),
    "pt": ("inserido", "Selecione uma pasta de dump"),
    "zh": ("已插入", "请选择转储文件夹"),
}


@unittest.skipUnless(URI, "needs the second test server (scripts/test-env)")
class ScreenshotTest(unittest.TestCase):
    """The dialogs and the tools tab in every language, with a long path, a long collection
    name, an error and a finished summary."""

    def test_dialogs_and_tools_tab_in_every_language(self):
        client = pymongo.MongoClient(URI, serverSelectionTimeoutMS=5000)
        client[DB][LONG_COLL].insert_many([{"_id": i, "name": f"n{i}", "age": i} for i in range(3)])
        folder = tempfile.mkdtemp(prefix="orvendix-a-rather-long-folder-name-for-the-import-files-")
        path = os.path.join(folder, "customers-exported-from-the-old-system.txt")
        with open(path, "w") as f:
            f.write("name,age\nann,31\nbob,abc\ncid,27\n")
        w = Window(path)
        try:
            for code, (inserted, restore_error) in LANGUAGES.items():
                w.d.find_element(By.CSS_SELECTOR, testid("language-button")).click()
                w.app.wait_for(testid(f"language-item-{code}")).click()
                WebDriverWait(w.d, 10).until(
                    lambda d: d.execute_script("return localStorage.getItem('qndx.lang')") in (code, None if code == "en" else code))

                w.open_tab(kind="collection", db=DB, coll=LONG_COLL)
                w.one("export-button").click()
                w.app.wait_for(testid("export-dialog"))
                w.app.screenshot(f"transfer-export-dialog-{code}.png")
                w.d.find_element(By.CSS_SELECTOR, f"{testid('export-dialog')} h2 + button").click()
                w.wait_gone("export-dialog")

                w.one("import-button").click()
                w.click("import-pick")
                Select(w.app.wait_for(testid("import-type-age"))).select_by_value("int")
                w.settle("import-dialog")
                WebDriverWait(w.d, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, f"{testid('import-dialog')} [role=alert]"))
                w.app.screenshot(f"transfer-import-dialog-{code}.png")
                w.click("import-run")
                summary = w.app.wait_for(testid("import-summary"), timeout=30)
                self.assertIn(inserted, summary.text)
                w.app.screenshot(f"transfer-import-summary-{code}.png")
                w.d.find_element(By.CSS_SELECTOR, f"{testid('import-dialog')} h2 + button").click()
                w.wait_gone("import-dialog")

                w.open_tab(kind="tools", db=DB, tool="restore")
                w.click("restore-pick-file")
                WebDriverWait(w.d, 10).until(lambda d: restore_error in d.execute_script("return document.querySelector(arguments[0]).innerText", testid("restore-panel")))
                w.app.screenshot(f"transfer-tools-tab-{code}.png")
                client[DB][LONG_COLL].delete_many({"_id": {"$type": "objectId"}})
        finally:
            w.close()
            shutil.rmtree(folder, ignore_errors=True)
            client.drop_database(DB)


@unittest.skipUnless(SLOW_URI, "needs the test server (scripts/test-env)")
class CancelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.client = pymongo.MongoClient(SLOW_URI, serverSelectionTimeoutMS=5000)
        cls.client.drop_database(DB)
        docs = [{"_id": i, "payload": "x" * 64} for i in range(30000)]
        for start in range(0, len(docs), 5000):
            cls.client[DB].big.insert_many(docs[start:start + 5000])
        cls.work = tempfile.mkdtemp(prefix="orvendix-cancel-")

    @classmethod
    def tearDownClass(cls):
        cls.client.drop_database(DB)
        cls.client.drop_database(DB + "_copy")
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_cancelled_export_leaves_no_file(self):
        path = os.path.join(self.work, "big.jsonl")
        w = Window(path, SLOW_URI)
        try:
            w.open_tab(kind="collection", db=DB, coll="big")
            w.one("export-button").click()
            w.click("export-run")
            w.click("export-cancel")
            dialog = w.app.wait_for(testid("export-dialog"))
            WebDriverWait(w.d, 60).until(lambda d: "Operation cancelled" in dialog.text)
            self.assertFalse(os.path.exists(path))
        finally:
            w.close()

    def test_a_cancelled_restore_reports_what_it_restored(self):
        root = os.path.join(self.work, "dump")
        w = Window(root, SLOW_URI)
        try:
            ok, result = w.app.call("dump_start", {"request": {"connId": w.conn_id, "db": DB, "outDir": root, "jobId": "prep"}})
            self.assertTrue(ok, result)
            w.open_tab(kind="tools", db=DB + "_copy", tool="restore")
            w.click("restore-pick-folder")
            w.app.wait_for(testid("restore-entries"), timeout=30)
            w.click("restore-run")
            w.click("restore-cancel")
            w.app.wait_for(testid("restore-result"), timeout=60)
            toast = WebDriverWait(w.d, 10).until(lambda d: [e for e in d.find_elements(By.XPATH, "//*[contains(text(), 'Restore cancelled')]")])
            self.assertTrue(toast)
            restored = self.client[DB + "_copy"].big.count_documents({})
            self.assertLess(restored, 30000)
        finally:
            w.close()


if __name__ == "__main__":
    unittest.main()
