"""A JVM host (Debian's OpenJDK 17) through a JNI library that links unixODBC
and binds lazily, as JNI libraries do (JvmHost.java, Odbc.java,
jvm_odbc.c): a parameterised insert and query, an error's SQLSTATE, and four
Java threads at once with the JVM's collections between their calls; and the
JVM's own NullPointerException, ArithmeticException and StackOverflowError,
which it takes from SIGSEGV and SIGFPE, before, during and after the start of
the runtime, on the thread that started it and on a thread that made calls."""
import os
import subprocess
import unittest

from e2e_support import RegistrationTestCase

JAVA = os.environ.get("JAVA", "java")
CLASSES = os.environ.get("JVM_CLASSES", "")
LIBRARY = os.environ.get("JVM_LIBRARY", "")

STEPS = ["connect", "insert", "query", "error", "threads", "disconnect"]

EXPECTED = [
    "connected",
    "inserted 3",
    "1|apple|1.5",
    "2|Zürich pear|-0.25",
    "3|plum|NULL",
    "error: 42S02 [Talvo][Sample SQLite]no such table: nowhere",
    "threads: 4 x 25, rows 100",
    "disconnected",
]


class JvmHostTest(RegistrationTestCase):
    def java(self, target, *steps):
        self.assertTrue(os.path.exists(LIBRARY), f"JVM_LIBRARY does not name the library: '{LIBRARY}'")
        argv = [JAVA, f"-Djava.library.path={os.path.dirname(LIBRARY)}", "-cp", CLASSES,
                "JvmHost", target, *steps]
        env = self.reg.env()
        env["LC_ALL"] = "C.UTF-8"
        return subprocess.run(argv, capture_output=True, text=True, env=env, cwd=self.reg.dir,
                              timeout=180)

    def test_jni_library_is_bound_lazily(self):
        dynamic = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn("libodbc.so", dynamic)
        self.assertNotIn("BIND_NOW", dynamic)
        self.assertFalse([line for line in dynamic.splitlines() if "(FLAGS" in line and " NOW" in line])

    def test_by_data_source_and_by_driver_path(self):
        for by in ("data source", "driver path"):
            with self.subTest(by=by):
                reg = self.register(None)
                target = f"DSN={reg.dsn}" if by == "data source" else reg.driver_string()
                r = self.java(target, *STEPS)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stdout.splitlines(), EXPECTED, r.stderr)

    def test_the_jvms_own_faults_around_the_runtime(self):
        reg = self.register(None)
        faults = "faults: NullPointerException ArithmeticException StackOverflowError"
        r = self.java(reg.driver_string(), "faults", "faults-during-connect", "faults", "insert",
                      "thread-overflow", "faults", "disconnect")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines(),
                         [faults, "connected", "faults during connect: caught", faults,
                          "inserted 3", "thread overflow: 2 caught, calls answered", faults,
                          "disconnected"], r.stderr)


if __name__ == "__main__":
    unittest.main()
