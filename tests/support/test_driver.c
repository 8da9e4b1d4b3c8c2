/* A driver library as the family's drivers are, reduced to what the library
 * asks of one: GetCoreName, the base name of its core "<name>.DLL". */
#ifndef TEST_DRIVER_NO_CORE_NAME
__attribute__((visibility("default"))) const char *GetCoreName(void) {
    return TEST_DRIVER_CORE_NAME;
}
#else
__attribute__((visibility("default"))) int NoCoreNameHere(void) { return 0; }
#endif
