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
