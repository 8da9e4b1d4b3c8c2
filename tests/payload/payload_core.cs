// A core whose work needs the runtime's native helpers (System.Native for
// time, files, number formatting and random numbers; MonoPosixHelper for
// GZip), the thread pool, and a type of Morvex.dll.
using System;
using System.IO;
using System.IO.Compression;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading.Tasks;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) {
        Marshal.WriteIntPtr(OutputHandlePtr, new IntPtr(0x7a1));
        return 0;
    }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) {
        return 0;
    }

    // The statement handle is the host's buffer: a file path in, the report
    // out, one "name=value" a line.
    public short SQLFetch(IntPtr StatementHandle) {
        string report;
        short result = 0;
        try {
            string path = Marshal.PtrToStringAnsi(StatementHandle);
            var text = new StringBuilder();
            text.Append("year=").Append(DateTime.Now.Year).Append('\n');
            text.Append("file=").Append(File.ReadAllText(path)).Append('\n');
            text.Append("double=").Append(1234.5.ToString()).Append('\n');
            int die = new Random().Next(1, 7);
            text.Append("random=").Append(die >= 1 && die <= 6 ? "ok" : "bad").Append('\n');
            text.Append("gzip=").Append(GzipRoundTrip("through GZipStream")).Append('\n');
            text.Append("pool=").Append(Task.Run(() => DateTime.Now.Ticks > 0).Result).Append('\n');
            text.Append("morvex=").Append(Morvex.MVXUtils.GetAsInt(" 42 ")).Append('\n');
            report = text.ToString();
        } catch (Exception e) {
            report = "error=" + e.ToString().Replace('\n', ' ');
            result = -1;
        }
        byte[] bytes = Encoding.UTF8.GetBytes(report);
        int length = Math.Min(bytes.Length, 4095);
        Marshal.Copy(bytes, 0, StatementHandle, length);
        Marshal.WriteByte(StatementHandle, length, 0);
        return result;
    }

    static string GzipRoundTrip(string value) {
        var packed = new MemoryStream();
        using (var gzip = new GZipStream(packed, CompressionMode.Compress, true)) {
            byte[] bytes = Encoding.UTF8.GetBytes(value);
            gzip.Write(bytes, 0, bytes.Length);
        }
        packed.Position = 0;
        using (var gzip = new GZipStream(packed, CompressionMode.Decompress))
        using (var reader = new StreamReader(gzip)) {
            return reader.ReadToEnd();
        }
    }
}

}
