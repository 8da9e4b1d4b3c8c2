using System;

namespace Bind {

// SQLFetch with two parameters: the row asks for one.
public partial class FetchTakesTwo {
    public short SQLFetch(IntPtr StatementHandle, IntPtr Extra) { return 0; }
}

public class WithCancel {
    public short SQLCancel(IntPtr StatementHandle) { return 0; }
}

// A name that differs only in case, and a method only inherited.
public class CaseAndInheritance : WithCancel {
    public short sqlfetch(IntPtr StatementHandle) { return 0; }
}

}

namespace Bind {

// Overloads of one name and count: the first that can take the call binds.
// Of SQLCancel none can; the one of the row's count comes second.
public class Overloads {
    public short SQLFetch(string StatementHandle) { return 1; }
    public short SQLFetch(IntPtr StatementHandle) { return 2; }
    public short SQLFetch(long StatementHandle) { return 3; }
    public short SQLCancel(IntPtr StatementHandle, IntPtr Extra) { return 5; }
    public int SQLCancel(IntPtr StatementHandle) { return 4; }
}

}
