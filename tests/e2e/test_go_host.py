"""A host that is a Go program (go_host/go_host.go, built with cgo): the ODBC
API through unixODBC to the sample driver, inside Go's own signal handling.
Go handles every signal, real-time ones included, preempts goroutines with
SIGURG and requires each thread's alternate signal stack to stay as it left
it. Each scenario runs in a child process of its own, bounded in time."""
import os
import unittest

from e2e_support import RegistrationTestCase

HOST = os.environ.get("GO_HOST", "")

CONNECTED = [
    "connected",
    "1|Nile|6650.5",
    "2|Amur|2824.25",
    "3|Léman's Rhône|NULL",
    "error: 42S02",
    "error: 42000",
    "closed",
]


class GoHostTest(RegistrationTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(os.path.exists(HOST), f"GO_HOST does not name the host: '{HOST}'")

    def host(self, *args):
        r = self.reg.run([HOST, *args])
        # A Go crash's reason comes first, then every goroutine's stack.
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr[:4000])
        return r.stdout.splitlines()

    def test_connect_by_data_source_and_by_driver_path(self):
        # SQLConnect by name, SQLDriverConnect by DSN= and by DRIVER=/abs/path;
        # (with an empty odbcinst.ini, so that nothing but the path names it).
        for by in ("SQLConnect", "DSN=", "DRIVER="):
            with self.subTest(by=by):
                reg = self.register(None)
                if by == "SQLConnect":
                    target = reg.dsn
                elif by == "DSN=":
                    target = f"DSN={reg.dsn};"
                else:
                    with open(reg.odbcinst, "w"):
                        pass
                    target = reg.driver_string()
                self.assertEqual(self.host("connect", target), CONNECTED)

    def test_goroutines_preempted_between_calls(self):
        # 16 goroutines call at once in rounds with runtime.GC() between them,
        # while others spin and are preempted; four callers spin on their own
        # locked threads after each call, so that SIGURG lands on threads that
        # have just made a call. GOMAXPROCS 0 is Go's default (the CPUs).
        for procs in ("1", "2", "0"):
            with self.subTest(gomaxprocs=procs):
                reg = self.register(None)
                lines = self.host("goroutines", reg.driver_string(), procs)
                self.assertEqual(lines[0].split(": ")[0], "gomaxprocs")
                if procs != "0":
                    self.assertEqual(lines[0], f"gomaxprocs: {procs}")
                rounds = [f"round {n}" for n in range(4)]
                self.assertEqual(lines[1:], rounds + ["preempted", "closed"])


if __name__ == "__main__":
    unittest.main()
