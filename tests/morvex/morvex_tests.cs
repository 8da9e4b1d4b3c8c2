// Tests of Morvex.dll: its identity and signature, its interfaces against the
// test core, the exception and the value parsers.
//
//     mono MorvexTests.exe <path of Morvex.dll> <.snk it is signed with>
//
// Prints one line per failed check and ends with "N passed, M failed"; the
// exit status is 1 when a check failed.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using Morvex;
using MorvexTestCore;

static class MorvexTests
{
    static int passed, failed;

    static void Check(bool ok, string what)
    {
        if (ok) {
            passed++;
        } else {
            failed++;
            Console.WriteLine("FAILED: " + what);
        }
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(expected, actual),
              what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static int Main(string[] args)
    {
        if (args.Length != 2) {
            Console.WriteLine("usage: MorvexTests.exe <Morvex.dll> <key.snk>");
            return 2;
        }
        Section("identity", () => Identity(args[0]));
        Section("signature", () => Signature(args[0], args[1]));
        Section("types", Types);
        Section("interfaces", Interfaces);
        Section("exception", Exceptions);
        Section("integers", Integers);
        Section("booleans", Booleans);
        Section("dates", Dates);
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    // A section that throws counts as one failure and the others still run.
    static void Section(string name, Action body)
    {
        try {
            body();
        } catch (Exception e) {
            Check(false, name + " threw " + e);
        }
    }

    static readonly Assembly Library = typeof(MVXUtils).Assembly;

    static void Identity(string path)
    {
        Equal(Path.GetFullPath(path), Path.GetFullPath(Library.Location), "the Morvex.dll under test is loaded");
        AssemblyName name = Library.GetName();
        Equal("Morvex", name.Name, "assembly name");
        Equal(new Version(2, 0, 0, 0), name.Version, "assembly version");
        Equal("", name.CultureName, "culture is neutral");
        Equal("v4.0.30319", Library.ImageRuntimeVersion, "runtime version");

        string[] references = Library.GetReferencedAssemblies().Select(r => r.FullName).ToArray();
        Equal("mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
              string.Join("; ", references), "referenced assemblies");
    }

    static void Signature(string path, string keyFile)
    {
        AssemblyName name = Library.GetName();
        byte[] key = name.GetPublicKey();
        byte[] token = name.GetPublicKeyToken();
        Check(token != null && token.Length == 8, "has a public key token");
        // The public key blob: signature algorithm, hash algorithm, length,
        // then a PUBLICKEYBLOB whose RSAPUBKEY holds "RSA1" and the bit length.
        Check(key != null && key.Length == 160, "public key blob of a 1024-bit key is 160 bytes");
        if (key == null || key.Length < 32)
            return;
        Equal(0x2400u, BitConverter.ToUInt32(key, 0), "signature algorithm is RSA");
        Equal(0x8004u, BitConverter.ToUInt32(key, 4), "hash algorithm is SHA-1");
        Equal("RSA1", System.Text.Encoding.ASCII.GetString(key, 20, 4), "RSA public key");
        Equal(1024u, BitConverter.ToUInt32(key, 24), "key size in bits");

        // Mono.Security reads the .snk on its own: the key pair must be one
        // that other tools accept, and the one the library is signed with.
        var pair = new Mono.Security.StrongName(File.ReadAllBytes(keyFile));
        Check(pair.CanSign, "the .snk holds a private key");
        Check(pair.PublicKey.SequenceEqual(key), "signed with the key in " + keyFile + ": its token is "
              + BitConverter.ToString(pair.PublicKeyToken) + ", the library's " + BitConverter.ToString(token));
        Check(new Mono.Security.StrongName(key).Verify(path), "the strong-name signature verifies");
    }

    // Each interface with the test core's class that implements it.
    static readonly Type[,] InterfaceCores = {
        { typeof(MVXCallback), typeof(Callback) }, { typeof(MVXContext), typeof(Context) },
        { typeof(MVXEventCallback), typeof(EventCallback) }, { typeof(MVXEventService), typeof(EventService) },
        { typeof(MVXFeedFormatter), typeof(FeedFormatter) }, { typeof(MVXFileService), typeof(FileService) },
        { typeof(MVXFormatter), typeof(Formatter) }, { typeof(MVXHttpService), typeof(HttpService) },
        { typeof(MVXItem), typeof(Item) }, { typeof(MVXItemFormatter), typeof(ItemFormatter) },
        { typeof(MVXIterator), typeof(Iterator) }, { typeof(MVXLanguageService), typeof(LanguageService) },
        { typeof(MVXLogService), typeof(LogService) }, { typeof(MVXOperation), typeof(Operation) },
    };

    static void Types()
    {
        var expected = Enumerable.Range(0, InterfaceCores.GetLength(0)).Select(i => InterfaceCores[i, 0])
                                 .Concat(new[] { typeof(MVXException), typeof(MVXUtils) })
                                 .Select(t => t.FullName).OrderBy(n => n, StringComparer.Ordinal);
        var actual = Library.GetTypes().Where(t => t.IsPublic).Select(t => t.FullName).OrderBy(n => n, StringComparer.Ordinal);
        Equal(string.Join(" ", expected), string.Join(" ", actual), "public types");
        Equal(0, Library.GetTypes().Count(t => !t.IsPublic), "non-public types");

        Equal("System.Collections.Generic.IEnumerable`1[Morvex.MVXItem] System.Collections.IEnumerable",
              string.Join(" ", typeof(MVXIterator).GetInterfaces().Select(t => t.ToString()).OrderBy(n => n, StringComparer.Ordinal)),
              "MVXIterator's base interfaces");

        Equal(typeof(Exception), typeof(MVXException).BaseType, "MVXException derives from Exception");
        const BindingFlags Own = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.Static | BindingFlags.DeclaredOnly;
        FieldInfo[] fields = typeof(MVXException).GetFields(Own);
        Equal("code details", string.Join(" ", fields.Select(f => f.Name)), "MVXException's own fields");
        Check(fields.All(f => f.IsPrivate && !f.IsStatic && f.FieldType == typeof(string)),
              "MVXException's fields are private instance strings");
        foreach (MethodInfo m in typeof(MVXException).GetMethods(Own).Concat(typeof(MVXUtils).GetMethods(Own)))
            Check(!m.IsVirtual, m.DeclaringType.Name + "." + m.Name + " is not virtual");
        Equal("GetAsBool GetAsDate GetAsInt GetAsLong",
              string.Join(" ", typeof(MVXUtils).GetMethods(Own).Where(m => m.IsPublic && m.IsStatic).Select(m => m.Name).OrderBy(n => n)),
              "MVXUtils's static methods");
    }

    // Each interface member, in metadata order, is paired with its
    // implementation in the test core; the implementations must come in the
    // same order and use the same parameter names.
    static void Interfaces()
    {
        for (int i = 0; i < InterfaceCores.GetLength(0); i++) {
            Type iface = InterfaceCores[i, 0], core = InterfaceCores[i, 1];
            Check(iface.GetMembers().All(m => m is MethodInfo && ((MethodInfo)m).IsAbstract && !((MethodInfo)m).IsStatic),
                  iface.Name + " has only abstract instance methods");
            InterfaceMapping map = core.GetInterfaceMap(iface);
            MethodInfo[] implementations = core.GetMethods(BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.DeclaredOnly)
                                               .OrderBy(m => m.MetadataToken).ToArray();
            int[] order = Enumerable.Range(0, map.InterfaceMethods.Length)
                                    .OrderBy(j => map.InterfaceMethods[j].MetadataToken).ToArray();
            for (int k = 0; k < order.Length; k++) {
                MethodInfo declared = map.InterfaceMethods[order[k]];
                MethodInfo implemented = map.TargetMethods[order[k]];
                string implementedName = implemented.Name.Substring(implemented.Name.LastIndexOf('.') + 1);
                int position = Array.IndexOf(implementations, implemented);
                Check(position == k, iface.Name + " member " + k + " is " + declared + ", the core has "
                                     + implementedName + " there");
                Equal(Parameters(implemented), Parameters(declared), iface.Name + "." + declared.Name + " parameters");
            }
        }
    }

    static string Parameters(MethodInfo m)
    {
        return string.Join(", ", m.GetParameters().Select(p => p.ParameterType.Name + " " + p.Name));
    }

    static void Exceptions()
    {
        var e = new MVXException("mvx:StrFormat", "m");
        Equal("m", e.Message, "(code, msg) message");
        Equal("m", e.GetMessage(), "GetMessage");
        Equal("mvx:StrFormat", e.GetCode(), "GetCode");
        Equal("mvx:StrFormat -- m", e.GetDetails(), "(code, msg) details");
        Check(e.InnerException == null, "(code, msg) has no inner exception");

        var noCode = new MVXException(null, "m");
        Equal(" -- m", noCode.GetDetails(), "details with a null code");
        Equal(null, noCode.GetCode(), "a null code is kept");
        Equal("c -- ", new MVXException("c", null).GetDetails(), "details with a null message");

        var cause = new InvalidOperationException("inner");
        var caused = new MVXException("c", "m", cause);
        Check(ReferenceEquals(cause, caused.InnerException), "(code, msg, cause) keeps the cause");
        Equal("c -- m", caused.GetDetails(), "(code, msg, cause) details");

        var given = new MVXException("c", "m", "given details");
        Equal("given details", given.GetDetails(), "(code, msg, details) keeps the details");
        Equal(null, new MVXException("c", "m", (string)null).GetDetails(), "null details are kept");
        given.SetDetails("replaced");
        Equal("replaced", given.GetDetails(), "SetDetails");
        Equal("m", given.Message, "SetDetails leaves the message");

        Exception derived = new CoreException("c", "m");
        Check(derived is MVXException && ((MVXException)derived).GetDetails() == "c -- m", "a core's subclass");
    }

    // The failure of a parser: an MVXException with the format code, the
    // given message and no inner exception.
    static void Fails(Func<object> parse, string message, string what)
    {
        try {
            object result = parse();
            Check(false, what + ": expected failure \"" + message + "\", got <" + result + ">");
        } catch (MVXException e) {
            Equal(message, e.Message, what + " message");
            Equal("mvx:StrFormat", e.GetCode(), what + " code");
            Equal("mvx:StrFormat -- " + message, e.GetDetails(), what + " details");
            Check(e.InnerException == null, what + ": the parser's exception is not attached");
        }
    }

    static void Integers()
    {
        var ints = new object[,] {
            { " 42 ", 42 }, { "\t-7\n", -7 }, { "+5", 5 }, { null, 0 },
            { "2147483647", int.MaxValue }, { "-2147483648", int.MinValue },
        };
        for (int i = 0; i < ints.GetLength(0); i++)
            Equal((int)ints[i, 1], MVXUtils.GetAsInt((string)ints[i, 0]), "GetAsInt(" + Show(ints[i, 0]) + ")");

        foreach (string bad in new[] { " 4 2 ", "2147483648", "-2147483649", "", "   ", "4.0", "0x10", "12abc" })
            Fails(() => MVXUtils.GetAsInt(bad), "Error parsing integer value [" + bad + "]", "GetAsInt(" + Show(bad) + ")");

        var longs = new object[,] {
            { " 2147483648 ", 2147483648L }, { "-9223372036854775808", long.MinValue }, { null, 0L }, { " 42 ", 42L },
        };
        for (int i = 0; i < longs.GetLength(0); i++)
            Equal((long)longs[i, 1], MVXUtils.GetAsLong((string)longs[i, 0]), "GetAsLong(" + Show(longs[i, 0]) + ")");

        foreach (string bad in new[] { "9223372036854775808", " 4 2", "" })
            Fails(() => MVXUtils.GetAsLong(bad), "Error parsing long value [" + bad + "]", "GetAsLong(" + Show(bad) + ")");
    }

    static void Booleans()
    {
        var cases = new object[,] {
            { null, false }, { " No ", false }, { "0", false }, { "FALSE", false }, { "no", false },
            { "Yes", true }, { " TRUE ", true }, { "1", true }, { "\ttrue\n", true }, { "yEs", true },
        };
        for (int i = 0; i < cases.GetLength(0); i++)
            Equal((bool)cases[i, 1], MVXUtils.GetAsBool((string)cases[i, 0]), "GetAsBool(" + Show(cases[i, 0]) + ")");

        // The message shows the value without its surrounding white space.
        var bad = new string[,] { { "2", "2" }, { "on", "on" }, { "", "" }, { "  ", "" }, { " off ", "off" }, { "01", "01" }, { "y", "y" } };
        for (int i = 0; i < bad.GetLength(0); i++) {
            string value = bad[i, 0];
            Fails(() => MVXUtils.GetAsBool(value), "Error parsing boolean value [" + bad[i, 1] + "]", "GetAsBool(" + Show(value) + ")");
        }
    }

    static void Dates()
    {
        // Run with a time zone away from UTC: the parsed time is formatted as
        // it is, without conversion, even though the text ends in GMT.
        Equal("Wed, 04 Mar 2020 05:06:07 GMT", MVXUtils.GetAsDate("2020-03-04 05:06:07"), "GetAsDate of a local time");
        Equal("Sat, 29 Feb 2020 00:00:00 GMT", MVXUtils.GetAsDate(" 2020-02-29 "), "GetAsDate of a date");
        if (TimeZoneInfo.Local.BaseUtcOffset == TimeSpan.Zero)
            Console.WriteLine("note: the local time zone is UTC; a conversion to UTC would go unnoticed");

        Fails(() => MVXUtils.GetAsDate(null), "Error parsing date value []", "GetAsDate(null)");
        foreach (string bad in new[] { "", " soon ", "2020-02-30" })
            Fails(() => MVXUtils.GetAsDate(bad), "Error parsing date value [" + bad + "]", "GetAsDate(" + Show(bad) + ")");
    }

    static string Show(object value)
    {
        return value == null ? "null" : "\"" + value + "\"";
    }
}
