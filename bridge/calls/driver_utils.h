// Utility routines for the driver side of an installation: a driver's path
// from the ODBC installer configuration, the library's own path, another
// library's runtime interface version, and insertion into fixed buffers.
// None is exported from the shipped library, and none logs.
#pragma once

// The ODBC installer libraries, asked in this order: iODBC, then unixODBC.
struct OdbcInstallerLibraries {
    const char *iodbc;
    const char *unixodbc;
};
#ifdef __APPLE__
inline constexpr OdbcInstallerLibraries kOdbcInstallerLibraries{"libiodbcinst.dylib",
                                                                "libodbcinst.dylib"};
#else
inline constexpr OdbcInstallerLibraries kOdbcInstallerLibraries{"libiodbcinst.so.2",
                                                                "libodbcinst.so.2"};
#endif

// Calls the SQLGetPrivateProfileString of an installer library opened with
// dlopen and returns its result. 0 when the library is null or lacks it.
int CallGetPrivateProfileString(void *library, const char *section, const char *key,
                                const char *defaultValue, char *out, int outSize, const char *file);

// Reads the "Driver" entry of a section of ODBCINST.INI: iODBC is asked
// first, unixODBC only when iODBC gives 0 or less. Positive when one knew it,
// out then holding the value; otherwise what unixODBC answered (or 0).
int GetDriverFromOdbcInst(const char *section, char *out, int outSize);

// Writes the path, as the loader knows it, of the image that holds this code:
// at most outSize - 1 bytes and a terminator. out is left unchanged when the
// loader cannot tell, and nothing is done for a null out or an outSize below 1.
// context is not used. Always 0.
int GetSelfPath(void *context, char *out, int outSize);

// Opens the library and returns what its RT_Version answers; -1 for a null
// path, a library that does not open, or one without RT_Version.
int GetRuntimeVersionOf(const char *libraryPath);

// Inserts text at position into a buffer of size bytes, shifting the whole
// buffer right (bytes pushed past the end are lost). At most
// size - position - 1 bytes of text go in; the last byte becomes 0. Does
// nothing for a null buffer or text, a size below 1, or a position outside
// [0, size). Always 0.
int InsertString(char *buffer, int size, int position, const char *text);
