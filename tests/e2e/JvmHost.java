// A JVM host of the sample driver, through the JNI library of Odbc.java:
//
//   java -Djava.library.path=DIR -cp CLASSES JvmHost CONNECT STEP...
//
// Runs the steps in the order given, on the JVM's main thread, each printing
// its own lines; the first step that fails prints "failed: <step>: <what>"
// and ends the run with status 1, an unknown step with status 2. The first
// step that connects starts the library's runtime, so the main thread is the
// thread that started it. Steps:
//   connect      SQLDriverConnect with CONNECT: "connected"
//   insert       CREATE TABLE item and a parameterised INSERT of three rows
//                (integer, text, double, NULL): "inserted 3"
//   query        a parameterised SELECT: "<id>|<name>|<price>" a row, NULL as NULL
//   error        a SELECT of a missing table: "error: <SQLSTATE> <message>"
//   threads      4 threads at once, each on a connection of its own: 25 rounds
//                of a parameterised insert and a count, System.gc() between
//                rounds: "threads: 4 x 25, rows 100"
//   disconnect   SQLDisconnect: "disconnected"
//   faults       a NullPointerException, an ArithmeticException and a
//                StackOverflowError on this thread, each from compiled code,
//                where the JVM takes them from SIGSEGV and SIGFPE: "faults:
//                NullPointerException ArithmeticException StackOverflowError"
//   faults-during-connect
//                3 threads take such exceptions over and over while this
//                thread connects (and starts the runtime): "faults during
//                connect: caught", then "connected"
//   thread-overflow
//                a thread makes calls, overflows its stack (a
//                StackOverflowError, caught), calls again, overflows again:
//                "thread overflow: 2 caught, calls answered"
// A new scenario is a new list of steps; a new kind of action is one more
// entry in STEPS.
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

public final class JvmHost {
    interface Step {
        void run(JvmHost host) throws Exception;
    }

    private static final Map<String, Step> STEPS = new LinkedHashMap<>();

    static {
        STEPS.put("connect", JvmHost::connect);
        STEPS.put("insert", JvmHost::insert);
        STEPS.put("query", JvmHost::query);
        STEPS.put("error", JvmHost::error);
        STEPS.put("threads", JvmHost::threads);
        STEPS.put("disconnect", JvmHost::disconnect);
        STEPS.put("faults", JvmHost::faults);
        STEPS.put("faults-during-connect", JvmHost::faultsDuringConnect);
        STEPS.put("thread-overflow", JvmHost::threadOverflow);
    }

    static final int THREADS = 4;
    static final int ROUNDS = 25;

    private final String target;
    private long connection;

    private JvmHost(String target) {
        this.target = target;
    }

    public static void main(String[] args) {
        if (args.length < 1) {
            System.err.println("usage: JvmHost CONNECT STEP...");
            System.exit(2);
        }
        JvmHost host = new JvmHost(args[0]);
        for (int i = 1; i < args.length; ++i) {
            Step step = STEPS.get(args[i]);
            if (step == null) {
                System.err.println("unknown step: " + args[i] + "; steps: " + STEPS.keySet());
                System.exit(2);
            }
            try {
                step.run(host);
            } catch (Throwable e) {
                System.out.println("failed: " + args[i] + ": " + describe(e));
                System.exit(1);
            }
        }
    }

    static String describe(Throwable e) {
        if (e instanceof SQLException) {
            return "SQLException " + ((SQLException) e).getSQLState() + " " + e.getMessage();
        }
        return e.toString();
    }

    static String row(String[] values) {
        StringBuilder line = new StringBuilder();
        for (int i = 0; i < values.length; ++i) {
            if (i > 0) line.append('|');
            line.append(values[i] == null ? "NULL" : values[i]);
        }
        return line.toString();
    }

    static long count(long connection, String sql, Object... parameters) throws SQLException {
        List<String[]> rows = Odbc.query(connection, sql, parameters);
        return Long.parseLong(rows.get(0)[0]);
    }

    void connect() throws SQLException {
        connection = Odbc.connect(target);
        System.out.println("connected");
    }

    void insert() throws SQLException {
        Odbc.update(connection, "CREATE TABLE item (id INTEGER, name TEXT, price REAL)");
        Object[][] rows = {{1L, "apple", 1.5}, {2, "Zürich pear", -0.25}, {3L, "plum", null}};
        long inserted = 0;
        for (Object[] values : rows) {
            inserted += Odbc.update(connection,
                                    "INSERT INTO item (id, name, price) VALUES (?, ?, ?)", values);
        }
        System.out.println("inserted " + inserted);
    }

    void query() throws SQLException {
        String sql = "SELECT id, name, price FROM item WHERE id >= ? AND name <> ? ORDER BY id";
        for (String[] values : Odbc.query(connection, sql, 1L, "none")) {
            System.out.println(row(values));
        }
    }

    void error() {
        try {
            Odbc.query(connection, "SELECT * FROM nowhere");
            System.out.println("no error");
        } catch (SQLException e) {
            System.out.println("error: " + e.getSQLState() + " " + e.getMessage());
        }
    }

    void threads() throws Exception {
        ConcurrentLinkedQueue<String> errors = new ConcurrentLinkedQueue<>();
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> workers = new ArrayList<>();
        for (int w = 0; w < THREADS; ++w) {
            final long id = 100 + w;
            Thread worker = new Thread(() -> {
                try {
                    start.await();
                    long own = Odbc.connect(target);
                    for (int i = 0; i < ROUNDS; ++i) {
                        Odbc.update(own, "INSERT INTO item (id, name, price) VALUES (?, ?, ?)", id,
                                    "w" + id + "-" + i, i * 0.5);
                        long n = count(own, "SELECT count(*) FROM item WHERE id = ?", id);
                        if (n != i + 1) errors.add(id + ": " + n + " rows after " + (i + 1));
                        System.gc();
                    }
                    Odbc.disconnect(own);
                } catch (Throwable e) {
                    errors.add(id + ": " + describe(e));
                }
            }, "worker-" + w);
            worker.start();
            workers.add(worker);
        }
        start.countDown();
        for (Thread worker : workers) {
            worker.join(120_000);
            if (worker.isAlive()) errors.add(worker.getName() + " still running");
        }
        if (!errors.isEmpty()) throw new IllegalStateException(String.join("; ", errors));
        long rows = count(connection, "SELECT count(*) FROM item WHERE id >= ?", 100L);
        System.out.println("threads: " + THREADS + " x " + ROUNDS + ", rows " + rows);
    }

    void disconnect() throws SQLException {
        Odbc.disconnect(connection);
        connection = 0;
        System.out.println("disconnected");
    }

    // ---- the JVM's own faults around the runtime --------------------------

    // Called often enough to be compiled, where the JVM leaves the checks to
    // the processor: a null dereference and a division by zero fault.
    static int length(String text) {
        return text.length();
    }

    static int divide(int a, int b) {
        return a / b;
    }

    static int depth;

    static void recurse() {
        ++depth;
        recurse();
    }

    static final int WARM = 50_000;

    static boolean nullPointer() {
        int sum = 0;
        for (int i = 0; i < WARM; ++i) sum += length("x");
        try {
            sum += length(null);
        } catch (NullPointerException e) {
            return sum > 0;
        }
        return false;
    }

    static boolean arithmetic() {
        int sum = 0;
        for (int i = 0; i < WARM; ++i) sum += divide(i, 1);
        try {
            sum += divide(1, 0);
        } catch (ArithmeticException e) {
            return sum >= 0;
        }
        return false;
    }

    static boolean overflow() {
        depth = 0;
        try {
            recurse();
        } catch (StackOverflowError e) {
            return depth > 1000;
        }
        return false;
    }

    void faults() {
        List<String> caught = new ArrayList<>();
        if (nullPointer()) caught.add("NullPointerException");
        if (arithmetic()) caught.add("ArithmeticException");
        if (overflow()) caught.add("StackOverflowError");
        System.out.println("faults: " + String.join(" ", caught));
    }

    void faultsDuringConnect() throws Exception {
        AtomicBoolean going = new AtomicBoolean(true);
        AtomicLong missed = new AtomicLong();
        CountDownLatch warm = new CountDownLatch(3);
        List<Thread> faulting = new ArrayList<>();
        for (int t = 0; t < 3; ++t) {
            Thread thread = new Thread(() -> {
                boolean first = true;
                while (going.get()) {
                    if (!nullPointer() || !arithmetic()) missed.incrementAndGet();
                    if (first) warm.countDown();
                    first = false;
                }
            }, "faulting-" + t);
            thread.start();
            faulting.add(thread);
        }
        warm.await();
        connect();
        going.set(false);
        for (Thread thread : faulting) thread.join(60_000);
        System.out.println(missed.get() == 0 ? "faults during connect: caught"
                                             : "faults during connect: " + missed.get() + " missed");
    }

    void threadOverflow() throws Exception {
        ConcurrentLinkedQueue<String> errors = new ConcurrentLinkedQueue<>();
        int[] caught = {0};
        Thread thread = new Thread(() -> {
            try {
                long own = Odbc.connect(target);
                for (int round = 0; round < 2; ++round) {
                    for (int i = 0; i < 5; ++i) count(own, "SELECT count(*) FROM item WHERE id = ?", 1L);
                    if (overflow()) ++caught[0];
                }
                count(own, "SELECT count(*) FROM item WHERE id = ?", 1L);
                Odbc.disconnect(own);
            } catch (Throwable e) {
                errors.add(describe(e));
            }
        }, "overflowing");
        thread.start();
        thread.join(120_000);
        if (thread.isAlive()) errors.add("still running");
        if (!errors.isEmpty()) throw new IllegalStateException(String.join("; ", errors));
        System.out.println("thread overflow: " + caught[0] + " caught, calls answered");
    }
}
