/* A library planted in the current directory under the names that the
 * runtime's native helpers go by: loading it leaves a marker file there. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void MarkLoaded(void) {
    int fd = open("planted-library-was-loaded", O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
}
