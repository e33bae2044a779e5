"""Start-up failures: the program says why on standard error and exits with status 101."""
import os
import subprocess
import tempfile
import unittest

from harness import BINARY


def start(env):
    environment = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_DATA_HOME", "DISPLAY")}
    environment.update(env)
    return subprocess.run([BINARY], env=environment, capture_output=True, text=True, timeout=60)


class StartupTest(unittest.TestCase):
    def test_no_data_folder(self):
        # No HOME and only a relative XDG_DATA_HOME: there is no data folder to keep anything in.
        r = start({"DISPLAY": os.environ["DISPLAY"], "XDG_DATA_HOME": "relative/data"})
        self.assertEqual(r.returncode, 101)
        # The fatal text is the only output: no toolkit warning, no web process message after it.
        self.assertRegex(r.stderr, r"\AFailed to setup app: [^\n]+\n\Z")

    def test_no_display(self):
        r = start({"HOME": tempfile.mkdtemp(), "DISPLAY": ":9999"})
        self.assertEqual(r.returncode, 101)
        self.assertRegex(r.stderr, r"\Aerro ao iniciar o Orvendix: [^\n]+\n\Z")


if __name__ == "__main__":
    unittest.main()
