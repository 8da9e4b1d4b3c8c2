/* A library that answers RT_Version with a value of its own. */
int RT_Version(void) { return 42; }
