// orvane on POSIX systems: a small program that chooses the OpenMP wait policy of a render and
// starts the command-line host (orvane-cli, beside it) in its place, with the same arguments.
//
// A render wants OpenMP's workers to sleep as soon as a parallel loop is done (see main.cpp).
// libgomp reads OMP_WAIT_POLICY once, when it is loaded, before main; the command-line host
// loads it with the host library and FFmpeg's libraries, over a hundred libraries whose loading
// is most of the time a short render takes to start. This program needs only the C library,
// so setting the policy here and replacing itself costs a millisecond, where the command-line
// host starting itself again costs that loading twice. A setting the user made (OMP_WAIT_POLICY
// or GOMP_SPINCOUNT) is left as it is; the command-line host started alone still starts itself
// again.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kExitModule = 3;  // the command-line host's exit code for a missing program part

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "render") == 0 && getenv("OMP_WAIT_POLICY") == nullptr &&
        getenv("GOMP_SPINCOUNT") == nullptr) {
        setenv("OMP_WAIT_POLICY", "passive", 0);
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof self - 1) {
        fprintf(stderr, "orvane: cannot find the program's own file: %s\n", strerror(errno));
        return kExitModule;
    }
    self[length] = '\0';
    const char* slash = strrchr(self, '/');
    const std::string cli = std::string(self, slash != nullptr ? static_cast<size_t>(slash - self) + 1 : 0) + "orvane-cli";
    execv(cli.c_str(), argv);
    fprintf(stderr, "orvane: cannot start %s: %s\n", cli.c_str(), strerror(errno));
    return kExitModule;
}
