// Identity of the interface library. Driver cores bind to it by name, version
// and public key token, so none of these may change without rebuilding them.
using System.Reflection;

[assembly: AssemblyVersion("2.0.0.0")]
[assembly: AssemblyCulture("")]
