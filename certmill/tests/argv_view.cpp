// The tool's option parser on this program's own arguments, then those arguments as the
// program sees them, NUL-separated as /proc/PID/cmdline shows them. Where the tool runs under
// an emulator, /proc/PID/cmdline is the emulator's own argument list: the test reads this
// view instead to check that password values are overwritten.
#include <stdio.h>
#include <string.h>

#include "certmill.h"

int main(int argc, char **argv) {
    K3KeyForge generator(true);
    certmill::Conf conf(generator);
    try {
        conf.parse(argc, argv);
    } catch (const std::exception &) {
        return 2;
    }
    for (int i = 0; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout);
    return 0;
}
