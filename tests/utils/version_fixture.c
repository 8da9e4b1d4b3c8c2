/* A library that answers RT_Version with a value of its own and names a core
 * through GetCoreName, as a driver library does. The test loads it RTLD_LOCAL
 * and watches the global scope for VersionFixtureMarker. */
int RT_Version(void) { return 42; }
const char *GetCoreName(void) { return "FixtureCore"; }
int VersionFixtureMarker(void) { return 1; }
