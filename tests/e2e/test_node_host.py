"""Node.js with the npm package odbc (node_host.js), its addon built from
source by node-gyp against the machine's headers (scripts/install-deps.sh):
linked with unixODBC and bound lazily, it calls on libuv's worker threads. A
pooled query from 8 promises at once, and an SQL error as a rejected
promise."""
import glob
import os
import subprocess
import unittest

from e2e_support import RegistrationTestCase

NODE = os.environ.get("NODE", "node")
MODULES = os.environ.get("NODE_MODULES", "")
HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_host.js")

EXPECTED = [
    "inserted 8",
    "queries: 8 apple:0.5 pear:1 plum:1.5 quince:2 fig:2.5 date:3 lime:3.5 kiwi:4",
    "rejected: [odbc] Error executing the sql statement"
    " | 42S02 [Talvo][Sample SQLite]no such table: nowhere",
    "closed",
]


class NodeHostTest(RegistrationTestCase):
    def addon(self):
        # Not there means scripts/install-deps.sh could not fetch or build
        # it: a failure, never a skip.
        found = glob.glob(os.path.join(MODULES, "odbc", "lib", "bindings", "*", "odbc.node"))
        self.assertTrue(found, f"the npm package odbc is not built in '{MODULES}':"
                               " run scripts/install-deps.sh")
        return found[0]

    def test_addon_is_built_here_and_bound_lazily(self):
        dynamic = subprocess.run(["readelf", "-d", self.addon()], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn("libodbc.so", dynamic)
        self.assertNotIn("BIND_NOW", dynamic)
        self.assertFalse([line for line in dynamic.splitlines() if "(FLAGS" in line and " NOW" in line])

    def test_pooled_queries_and_a_rejected_promise(self):
        self.addon()
        for by in ("data source", "driver path"):
            with self.subTest(by=by):
                reg = self.register(None)
                target = f"DSN={reg.dsn}" if by == "data source" else reg.driver_string()
                r = reg.run([NODE, HOST, MODULES, target])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stdout.splitlines(), EXPECTED, r.stderr)


if __name__ == "__main__":
    unittest.main()
