"""A find's answer, written as JSON text by the back end, reaches the page through the real web
view intact: texts that JSON and JavaScript escape differently, deep nesting and many documents."""
import os
import unittest
import uuid

from harness import AppTestCase

URI = os.environ.get("ORVENDIX_TEST_MONGO_URI")


@unittest.skipUnless(URI, "needs the test server (scripts/test-env)")
class FindAnswerTest(AppTestCase):
    def test_documents_arrive_as_written(self):
        ok, conn = self.app.call("connect", {"uri": URI})
        self.assertTrue(ok, conn)
        target = {"connId": conn["connId"], "db": "e2e_find", "coll": "c" + uuid.uuid4().hex[:8]}
        deep = "{a: " * 60 + "1" + "}" * 60
        texts = ['quote " backslash \\\\ slash /', "line\\nbreak\\ttab \\u0001 \\u001f", "\\u2028\\u2029 sep",
                 "caf\\u00e9 \\ud83d\\ude00 </script>"]
        docs = ",".join(f"{{_id: {i}, s: '{t}'}}" for i, t in enumerate(texts))
        ok, _ = self.app.call("insert_documents", {**target, "documents": f"[{docs}, {{_id: 99, deep: {deep}}}]"})
        self.assertTrue(ok)
        ok, answer = self.app.call("find_documents", {**target, "query": {"sort": "{_id: 1}"}})
        self.assertTrue(ok, answer)
        self.assertEqual(list(answer), ["docs", "elapsedMs"])
        self.assertEqual([d["s"] for d in answer["docs"][:-1]],
                         ['quote " backslash \\ slash /', "line\nbreak\ttab \x01 \x1f", "\u2028\u2029 sep",
                          "caf\u00e9 \U0001F600 </script>"])
        node, depth = answer["docs"][-1]["deep"], 1
        while "a" in node:
            node, depth = node["a"], depth + 1
        self.assertEqual((depth, node), (61, {"$numberInt": "1"}))

        many = ",".join(f"{{n: {i}, t: 'x{i}'}}" for i in range(3000))
        many_target = {**target, "coll": target["coll"] + "_many"}
        self.assertTrue(self.app.call("insert_documents", {**many_target, "documents": f"[{many}]"})[0])
        ok, answer = self.app.call("find_documents", {**many_target, "query": {"limit": 5000, "sort": "{n: 1}"}})
        self.assertTrue(ok)
        self.assertEqual([d["n"]["$numberInt"] for d in answer["docs"]], [str(i) for i in range(3000)])


if __name__ == "__main__":
    unittest.main()
