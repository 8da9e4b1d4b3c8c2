"""A C host whose ODBC client is a lazily bound module (lazy_client.c, built
with cc -shared and -lodbc) that it dlopens RTLD_LAZY | RTLD_LOCAL, as JNI
libraries and node-gyp addons are loaded. Every call must reach unixODBC
first: neither the driver library nor anything that the library or its
runtime opens may join the process's global scope, where the module's
not-yet-bound ODBC functions would be looked up first."""
import os
import subprocess
import unittest

from e2e_support import RegistrationTestCase

HOST = os.environ.get("LAZY_HOST", "")
CLIENT = os.environ.get("LAZY_CLIENT", "")

STATEMENTS = [
    "CREATE TABLE lake (id INTEGER, name TEXT, depth REAL)",
    "INSERT INTO lake VALUES (1, 'Baikal', 1642.5), (2, 'Ohrid', 288.75), (3, 'Léman', NULL)",
    "SELECT id, name, depth FROM lake ORDER BY id",
    "SELECT * FROM nowhere",
    "SELECT count(*) FROM lake",
]

EXPECTED = [
    "connected",
    "rows: 0",
    "rows: 3",
    "columns: id|name|depth",
    "1|Baikal|1642.5",
    "2|Ohrid|288.75",
    "3|Léman|NULL",
    "error: 42S02 [Talvo][Sample SQLite]no such table: nowhere",
    "columns: count(*)",
    "3",
    "disconnected",
]

# Nothing of the driver library, the library, the runtime's native helpers
# or the core's SQLite (which the runtime opened for its P/Invokes) is in the
# global scope afterwards, although the run loaded the library and SQLite.
# (The compat library's case, a core that calls System.Native, is
# tests/payload's.)
GLOBAL = [f"global {symbol} -" for symbol in (
    "SQLExecDirect", "SQLGetDiagRec", "GetCoreName", "RT_Version", "RT_SQLExecDirect",
    "mono_thread_attach", "mono_jit_init", "SystemNative_GetTimestamp", "CreateZStream",
    "sqlite3_libversion")]
LOADED = ["loaded libtalvort.x64.6.so 1", "loaded libsqlite3.so.0 1"]


class LazyHostTest(RegistrationTestCase):
    def test_client_module_is_bound_lazily(self):
        # Where the module bound its functions at load time the test would
        # show nothing.
        self.assertTrue(os.path.exists(CLIENT), f"LAZY_CLIENT does not name the module: '{CLIENT}'")
        dynamic = subprocess.run(["readelf", "-d", CLIENT], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn("libodbc.so", dynamic)
        self.assertNotIn("BIND_NOW", dynamic)
        flags = [line for line in dynamic.splitlines() if "(FLAGS" in line]
        self.assertFalse([line for line in flags if " NOW" in line], flags)

    def test_every_call_reaches_the_driver_manager(self):
        self.assertTrue(os.path.exists(HOST), f"LAZY_HOST does not name the host: '{HOST}'")
        for by in ("data source", "driver path"):
            with self.subTest(by=by):
                reg = self.register(None)
                target = f"DSN={reg.dsn}" if by == "data source" else reg.driver_string()
                r = reg.run([HOST, CLIENT, target, *STATEMENTS])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[:len(EXPECTED)], EXPECTED, r.stderr)
                self.assertEqual(lines[len(EXPECTED):], GLOBAL + LOADED, r.stderr)


if __name__ == "__main__":
    unittest.main()
