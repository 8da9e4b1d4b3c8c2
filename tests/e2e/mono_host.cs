// A host that is itself a Mono program: System.Data.Odbc through unixODBC to
// the sample driver, whose library carries a runtime of its own. Connects with
// the connection string given, runs statements with parameters, reads the
// rows, then does the same from several threads of its own while its own
// collector runs, faults in its own code, and prints one line per result.
using System;
using System.Data.Odbc;
using System.Threading;

static class MonoHost {
    static int Main(string[] args) {
        string target = args[0];
        using (var connection = new OdbcConnection(target)) {
            connection.Open();
            Run(connection, "CREATE TABLE lake (id INTEGER, name TEXT, depth REAL)");
            using (var insert = new OdbcCommand("INSERT INTO lake (id, name, depth) VALUES (?, ?, ?)", connection)) {
                var id = insert.Parameters.Add("id", OdbcType.Int);
                var name = insert.Parameters.Add("name", OdbcType.NVarChar, 40);
                var depth = insert.Parameters.Add("depth", OdbcType.Double);
                foreach (var row in new object[][] { new object[] { 1, "Baikal", 1642.0 },
                                                     new object[] { 2, "Tanganyika", 1470.5 },
                                                     new object[] { 3, "Léman", DBNull.Value } }) {
                    id.Value = row[0];
                    name.Value = row[1];
                    depth.Value = row[2];
                    insert.ExecuteNonQuery();
                }
            }
            using (var query = new OdbcCommand("SELECT id, name, depth FROM lake ORDER BY id", connection))
            using (var reader = query.ExecuteReader()) {
                while (reader.Read()) {
                    Console.WriteLine("{0}|{1}|{2}", reader.GetInt32(0), reader.GetString(1),
                                      reader.IsDBNull(2) ? "NULL" : reader.GetDouble(2).ToString("R"));
                }
            }
            try {
                Run(connection, "SELECT * FROM nowhere");
            } catch (OdbcException e) {
                Console.WriteLine("error: " + e.Errors[0].SQLState);
            }
        }
        Console.WriteLine("threads: " + Threads(target));
        // The host's own faults stay its own: the library's runtime handles
        // signals now too, and this thread, which started it, stays attached.
        try {
            string nothing = null;
            Console.WriteLine(nothing.Length);
        } catch (NullReferenceException) {
            Console.WriteLine("host's null reference caught");
        }
        Console.WriteLine("closed");
        return 0;
    }

    static void Run(OdbcConnection connection, string sql) {
        using (var command = new OdbcCommand(sql, connection)) command.ExecuteNonQuery();
    }

    // Each thread counts the rows of the lake table on a connection of its
    // own; the number of threads whose every count was right.
    static int Threads(string target) {
        int good = 0;
        var threads = new Thread[4];
        for (int t = 0; t < threads.Length; t++) {
            threads[t] = new Thread(() => {
                try {
                    using (var connection = new OdbcConnection(target)) {
                        connection.Open();
                        bool right = true;
                        for (int i = 0; i < 50; i++) {
                            using (var count = new OdbcCommand("SELECT count(*) FROM lake", connection))
                                right &= Convert.ToInt32(count.ExecuteScalar()) == 3;
                            if (i % 10 == 0) GC.Collect();
                        }
                        if (right) Interlocked.Increment(ref good);
                    }
                } catch (Exception e) {
                    Console.WriteLine("thread: " + e.Message);
                }
            });
            threads[t].Start();
        }
        foreach (var thread in threads) thread.Join();
        return good;
    }
}
