// Preloaded into a program under test (LD_PRELOAD), makes every flock fail
// as on a network mount without its lock service: "No locks available".
#include <cerrno>

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
