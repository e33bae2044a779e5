"""Every call from the page is answered exactly once, whatever it holds, and no call can end the
program: replies that are not UTF-8, arguments nested deep, lone UTF-16 surrogates, built-ins
with arguments of the wrong shape."""
import json
import os
import tempfile
import unittest

from harness import App

# Sends one call the way the page's client does and settles with [ok, value]; the arguments are
# written into the script (some values cannot travel through WebDriver, and the page's policy
# allows no eval).
CALL = """
const [cmd, done] = arguments;
const args = (ARGS);
const id = "e2e-" + Math.random();
const onMessage = (e) => {
  const m = JSON.parse(e.detail);
  if (m.kind === "reply" && m.id === id) {
    window.removeEventListener("orvendix:message", onMessage);
    done(JSON.stringify([m.ok, m.value]));
  }
};
window.addEventListener("orvendix:message", onMessage);
window.dispatchEvent(new CustomEvent("orvendix:call", { detail: JSON.stringify({ id, cmd, args }) }));
"""


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orvendix-e2e-bytes-")
        # A file name that is not UTF-8, as a file dialog can return it.
        cls.odd_path = os.path.join(os.fsencode(cls.folder), b"caf\xe9-\xff.json")
        open(cls.odd_path, "w").close()
        cls.app = App(env={"ORVENDIX_AUTOMATION_DIALOG_PATH": os.fsdecode(cls.odd_path)})

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def call(self, cmd, args_source="{}"):
        script = CALL.replace("ARGS", args_source)
        return tuple(json.loads(self.app.driver.execute_async_script(script, cmd)))

    def assert_alive(self):
        self.assertEqual(self.call("plugin:app|version")[0], True)

    def test_reply_that_is_not_utf8_is_delivered(self):
        ok, value = self.call("plugin:dialog|open", "{}")
        self.assertTrue(ok)
        self.assertEqual(value, os.path.join(self.folder, "caf\ufffd-\ufffd.json"))
        ok, value = self.call("plugin:dialog|open", "{multiple: true}")
        self.assertEqual((ok, value), (True, [os.path.join(self.folder, "caf\ufffd-\ufffd.json")]))

    def test_deep_arguments(self):
        # Extra members change nothing, however deep they nest.
        deep = "{jobId: 'j', extra: JSON.parse('['.repeat(200) + ']'.repeat(200))}"
        self.assertEqual(self.call("cancel_job", deep), (True, False))
        # Deeper than any document the program reads: refused, not dropped.
        too_deep = "{jobId: 'j', extra: JSON.parse('['.repeat(1200) + ']'.repeat(1200))}"
        ok, value = self.call("cancel_job", too_deep)
        self.assertFalse(ok)
        self.assertIn("could not be read", value)
        self.assert_alive()

    def test_lone_surrogates(self):
        self.assertEqual(self.call("cancel_job", "{jobId: 'a\\udc00b'}"), (True, False))
        ok, listener = self.call("plugin:event|listen", "{event: 'x\\ud800'}")
        self.assertTrue(ok)
        self.assertEqual(self.call("plugin:event|unlisten", "{event: 'x\\ud800', id: %d}" % listener), (True, None))

    def test_built_ins_decode_strictly_and_never_end_the_program(self):
        cases = [
            ("plugin:event|unlisten", "{event: 'perf-tick', id: -1}", "`id`"),
            ("plugin:event|unlisten", "{event: 'perf-tick', id: 1.5}", "`id`"),
            ("plugin:event|unlisten", "{event: 'perf-tick'}", "missing required key id"),
            ("plugin:clipboard|write_text", "{}", "missing required key text"),
            ("plugin:clipboard|write_text", "{text: 5}", "`text`"),
            ("plugin:dialog|message", "{message: 'x', kind: 'question'}", "`kind`"),
            ("plugin:dialog|open", "{multiple: 'yes'}", "`multiple`"),
            ("plugin:opener|open_url", "{url: 'file:///etc/passwd'}", "not allowed"),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                ok, value = self.call(cmd, args)
                self.assertFalse(ok)
                self.assertIn(expected, value)
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
