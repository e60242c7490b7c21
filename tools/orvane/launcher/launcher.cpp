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
// again. It uses nothing of the C++ library, so that only the C library is loaded for it.
//
// The setting cannot be made inside the command-line host before libgomp reads it: OpenMP has
// no call for the wait policy, and a function of the program's .preinit_array, which runs before
// every library's initialiser, is too early as well: the C library's initialiser, which runs
// after it and before libgomp's, sets the environment back to the one the process was started
// with. Measured on Linux (a loaded machine, `perf stat`): `orvane-cli --version` takes about
// 60 ms, most of it the dynamic loader binding FFmpeg's hundred and more libraries; the launcher
// adds under a millisecond (6 ms while it loaded the C++ library); orvane-cli restarting itself
// for a render takes 120 ms before its own work starts.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
    // orvane-cli in the program's own folder (the kernel names the program by its absolute path).
    static const char kCli[] = "orvane-cli";
    char* slash = strrchr(self, '/');
    const size_t folder = slash != nullptr ? static_cast<size_t>(slash - self) + 1 : 0;
    if (folder + sizeof kCli > sizeof self) {
        fprintf(stderr, "orvane: the program's folder %s is too long\n", self);
        return kExitModule;
    }
    memcpy(self + folder, kCli, sizeof kCli);
    execv(self, argv);
    fprintf(stderr, "orvane: cannot start %s: %s\n", self, strerror(errno));
    return kExitModule;
}
