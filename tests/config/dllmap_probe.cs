// Calls one function through each kind of mapping that matters on Linux: a
// plain library name, a name matched without regard to case, and a function
// that the runtime answers itself. Run under mono with the Linux document
// as its only configuration; without the mappings every call fails.
using System;
using System.Runtime.InteropServices;

static class DllmapProbe
{
    [DllImport("libc")]
    static extern int getpid();

    [DllImport("ODBC32.DLL")]
    static extern short SQLAllocHandle(short handleType, IntPtr inputHandle, out IntPtr outputHandle);

    [DllImport("ODBC32.DLL")]
    static extern short SQLFreeHandle(short handleType, IntPtr handle);

    [DllImport("kernel32.dll")]
    static extern void ZeroMemory(IntPtr destination, IntPtr length);

    static int failed;

    static void Call(string what, Func<bool> call)
    {
        try {
            if (call()) {
                Console.WriteLine("ok " + what);
                return;
            }
            Console.WriteLine("FAILED " + what + ": wrong result");
        } catch (Exception e) {
            Console.WriteLine("FAILED " + what + ": " + e.GetType().Name + ": " + e.Message);
        }
        failed++;
    }

    static int Main()
    {
        Call("libc getpid", () => getpid() > 0);
        Call("odbc32 environment", () => {
            IntPtr env;
            if (SQLAllocHandle(1, IntPtr.Zero, out env) != 0)
                return false;
            return SQLFreeHandle(1, env) == 0;
        });
        Call("kernel32 ZeroMemory", () => {
            IntPtr buffer = Marshal.AllocHGlobal(8);
            Marshal.WriteInt64(buffer, -1);
            ZeroMemory(buffer, (IntPtr)8);
            long value = Marshal.ReadInt64(buffer);
            Marshal.FreeHGlobal(buffer);
            return value == 0;
        });
        return failed == 0 ? 0 : 1;
    }
}
