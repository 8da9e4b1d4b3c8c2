// The core of the signal tests: real faults in managed code, which the
// runtime turns into exceptions, and one crash of managed code that is none;
// writes to a peer that has gone, on the calling thread and on the thread
// pool; a full collection. The statement handle's value chooses; the result
// tells what was caught.
using System;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading.Tasks;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    const long NullDereference = 1, DivisionByZero = 2, WildWrite = 3, BrokenConnection = 5,
               BrokenConnectionOnThePool = 6, FullCollection = 7, EndlessRecursion = 8;
    public const short CaughtNullReference = 10, CaughtDivideByZero = 20, CaughtBrokenConnection = 30,
                       CaughtStackOverflow = 40, Collected = 50, CaughtOther = 90, NothingCaught = 99;

    class Holder { public int Value = 7; }

    // Neither is a constant, so the fault happens at run time: a load through
    // a null reference (SIGSEGV) and an integer division by zero (SIGFPE).
#pragma warning disable 0649  // never assigned, on purpose
    static Holder nobody;
    static int zero;
#pragma warning restore 0649

    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) {
        if (OutputHandlePtr != IntPtr.Zero) Marshal.WriteIntPtr(OutputHandlePtr, new IntPtr(HandleType));
        return 0;
    }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return 0; }

    public short SQLFetch(IntPtr StatementHandle) {
        try {
            switch (StatementHandle.ToInt64()) {
            case NullDereference: return (short)Read(nobody);
            case DivisionByZero: return (short)Divide(7, zero);
            case WildWrite: Write(new IntPtr(0x10000000)); break;
            case BrokenConnection: return WriteToGonePeer();
            case BrokenConnectionOnThePool: return Task.Run(() => WriteToGonePeer()).Result;
            case FullCollection:
                for (int i = 0; i < 3; ++i) {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                return Collected;
            case EndlessRecursion: return (short)Recurse(1);
            }
        } catch (NullReferenceException) {
            return CaughtNullReference;
        } catch (DivideByZeroException) {
            return CaughtDivideByZero;
        } catch (StackOverflowException) {
            return CaughtStackOverflow;
        } catch (Exception) {
            return CaughtOther;
        }
        return NothingCaught;
    }

    // The peer accepts and closes; the writes that follow meet a reset and
    // then a broken pipe, which raises SIGPIPE on this thread.
    static short WriteToGonePeer() {
        var listener = new TcpListener(IPAddress.Loopback, 0);
        listener.Start();
        using (var client = new TcpClient()) {
            client.Connect((IPEndPoint)listener.LocalEndpoint);
            listener.AcceptTcpClient().Close();
            listener.Stop();
            var data = new byte[4096];
            int failures = 0;
            for (int i = 0; i < 50 && failures < 3; ++i) {
                try {
                    client.Client.Send(data);
                } catch (SocketException) {
                    ++failures;
                }
                System.Threading.Thread.Sleep(5);
            }
            return failures > 0 ? CaughtBrokenConnection : NothingCaught;
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Recurse(int depth) { return Recurse(depth + 1) + depth; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Read(Holder holder) { return holder.Value; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Divide(int a, int b) { return a / b; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static unsafe void Write(IntPtr at) { *(int*)at = 1; }
}

}
