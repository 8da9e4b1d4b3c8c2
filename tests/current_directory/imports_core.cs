// A core whose work goes through the class libraries' native imports: GZip in
// System (MonoPosixHelper), a directory listing and the local time in mscorlib
// (System.Native), the network interfaces in System (libc), and an import of
// the core's own from a library that is installed nowhere.
using System;
using System.IO;
using System.IO.Compression;
using System.Net.NetworkInformation;
using System.Runtime.InteropServices;
using System.Text;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    [DllImport("talvo-not-installed")]
    static extern int talvo_not_installed();

    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) {
        Marshal.WriteIntPtr(OutputHandlePtr, new IntPtr(0x7a1));
        return 0;
    }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) {
        return 0;
    }

    // The statement handle is the host's buffer: a directory in, the report
    // out, one "name=value" a line. Each line stands alone, so that one
    // failing import shows which.
    public short SQLFetch(IntPtr StatementHandle) {
        string directory = Marshal.PtrToStringAnsi(StatementHandle);
        var report = new StringBuilder();
        Report(report, "gzip", () => GzipRoundTrip("through GZipStream"));
        Report(report, "files", () => Directory.GetFiles(directory).Length.ToString());
        Report(report, "year", () => DateTime.Now.Year.ToString());
        Report(report, "interfaces", () => {
            foreach (NetworkInterface nic in NetworkInterface.GetAllNetworkInterfaces()) {
                if (nic.NetworkInterfaceType == NetworkInterfaceType.Loopback) return "loopback";
            }
            return "no loopback";
        });
        Report(report, "missing", () => talvo_not_installed().ToString());
        byte[] bytes = Encoding.UTF8.GetBytes(report.ToString());
        int length = Math.Min(bytes.Length, 4095);
        Marshal.Copy(bytes, 0, StatementHandle, length);
        Marshal.WriteByte(StatementHandle, length, 0);
        return 0;
    }

    static void Report(StringBuilder report, string name, Func<string> work) {
        string value;
        try {
            value = work();
        } catch (Exception e) {
            value = "error " + e.GetType().Name + ": " + e.Message.Replace('\n', ' ');
        }
        report.Append(name).Append('=').Append(value).Append('\n');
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
