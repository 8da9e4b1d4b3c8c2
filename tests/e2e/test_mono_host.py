"""A host that is itself a Mono program (mono_host.cs, run by `mono`):
System.Data.Odbc through unixODBC to the sample driver, two runtimes in one
process. The embedded runtime must not take up the host runtime's
ahead-of-time images, nor crash its host."""
import os
import unittest

from e2e_support import RegistrationTestCase

HOST = os.environ.get("MONO_HOST", "")
MONO = os.environ.get("MONO", "mono")

EXPECTED = [
    "1|Baikal|1642",
    "2|Tanganyika|1470.5",
    "3|Léman|NULL",
    "error: 42S02",
    "threads: 4",
    "host's null reference caught",
    "closed",
]


class MonoHostTest(RegistrationTestCase):
    def test_by_data_source_and_by_driver_path(self):
        self.assertTrue(os.path.exists(HOST), f"MONO_HOST does not name the host: '{HOST}'")
        for by in ("data source", "driver path"):
            with self.subTest(by=by):
                reg = self.register(None)
                target = f"DSN={reg.dsn}" if by == "data source" else reg.driver_string()
                r = reg.run([MONO, HOST, target])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stdout.splitlines(), EXPECTED, r.stderr)


if __name__ == "__main__":
    unittest.main()
