"""A C client under iODBC (Debian's libiodbc2): the wide functions with a
4-byte SQLWCHAR, as on macOS. iODBC never tells the driver that width, so the
data source or the connection string says WideCharSize=4."""
import os
import subprocess
import unittest

from e2e_support import RegistrationTestCase

CLIENT = os.environ.get("IODBC_CLIENT", "")

STATEMENTS = [
    "CREATE TABLE city (id INTEGER, name TEXT, population REAL)",
    "INSERT INTO city VALUES (1, 'Zürich', 421878), (2, 'Kraków', 800653.5), (3, 'Ōsaka 大阪市', NULL)",
    "SELECT id, name, population FROM city ORDER BY id",
    "SELECT * FROM nowhere",
    "SELECT 'a value longer than one piece of seven' AS long_text",
]

EXPECTED = [
    "connected",
    "rows: 0",
    "rows: 3",
    "columns: id|name|population",
    "1|Zürich|421878.0",
    "2|Kraków|800653.5",
    "3|Ōsaka 大阪市|NULL",
    "error: 42S02 [Talvo][Sample SQLite]no such table: nowhere",
    "columns: long_text",
    "a value longer than one piece of seven",
]


class IodbcTest(RegistrationTestCase):
    manager = "iodbc"
    dsn_entries = {"WideCharSize": "4"}

    def client(self, mode, target):
        self.assertTrue(os.path.exists(CLIENT), f"IODBC_CLIENT does not name the client: '{CLIENT}'")
        r = self.reg.run([CLIENT, mode, target, *STATEMENTS])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout.splitlines()

    def test_data_source_with_wide_char_size(self):
        self.assertEqual(self.client("--dsn", self.reg.dsn), EXPECTED)

    def test_connection_string_with_driver_path(self):
        with open(self.reg.odbcinst, "w"):
            pass
        self.assertEqual(self.client("--connect", self.reg.driver_string(WideCharSize=4)), EXPECTED)

    def test_connection_string_naming_the_data_source(self):
        self.assertEqual(self.client("--connect", "DSN=sample"), EXPECTED)

    def test_without_the_setting_wide_text_is_misread(self):
        # What WideCharSize=4 is for: at unixODBC's 2-byte width the core
        # reads iODBC's "SELECT 1" as "S", and its diagnostic comes back
        # unreadable to a 4-byte client.
        r = subprocess.run([CLIENT, "--connect", self.reg.driver_string(), "SELECT 1"],
                           capture_output=True, env=self.reg.env(), timeout=60)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], b"connected")
        self.assertTrue(lines[1].startswith(b"error: "), lines)
        self.assertNotIn(b"columns:", r.stdout)

if __name__ == "__main__":
    unittest.main()
