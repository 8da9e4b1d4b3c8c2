/* libtalvort-compat: the library that the embedded configuration names for
 * the runtime's native helpers (MonoPosixHelper, System.Native,
 * System.Net.Security.Native). The runtime opens it by its absolute path and
 * looks each helper function up in it; the lookup goes on through its
 * dependencies, Mono's own libmono-native and libMonoPosixHelper, and their
 * mono_* references bind to our library, another dependency. */
