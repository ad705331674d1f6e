// The Windows start-up, as the program has always had it: image data on the
// standard streams and in every file is read and written untranslated, and
// wildcard patterns in the arguments are expanded before main sees them.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>

// Read by the MinGW-w64 start-up code: expand wildcards in the arguments.
extern "C" {
int _dowildcard = -1;
}

namespace {

struct binary_mode {
    binary_mode() {
        _fmode = _O_BINARY;
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};

// Made before main runs.
const binary_mode start_up;

}  // namespace
