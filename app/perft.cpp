// Entry point of Vantiqor_Brix.
#include "app/options.h"
#include "app/report.h"
#include "app/run_modes.h"
#include "app/startup.h"
#include "pipeline/cuda_check.h"
#include "platform/brix_cuda.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

// Asks hybrid-graphics systems to run the process on the NVIDIA GPU.
#if defined(_WIN32)
#define BRIX_EXPORT __declspec(dllexport)
#else
#define BRIX_EXPORT __attribute__((visibility("default"), used))
#endif
extern "C" {
BRIX_EXPORT std::int32_t NvOptimusEnablementCuda = 1;
}

namespace {

// Set when the process started with descriptor 1 closed (see main).
bool gStdoutClosed = false;

// True when everything printed so far reached standard output; the first time it did not,
// says so on standard error. A count that nobody can read is no success.
bool StandardOutputWritten() {
    static bool reported = false;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = gStdoutClosed ? EBADF : flushed ? 0 : errno;
    if (reason == 0 && !std::ferror(stdout)) return true;
    if (!reported) {
        reported = true;
        if (reason != 0) {
            std::fprintf(stderr, "Failed to write standard output: %s\n", std::strerror(reason));
        } else {
            std::fprintf(stderr, "Failed to write standard output\n");
        }
    }
    return false;
}

int Run(int argc, char** argv) {
    RunOptions options;
    std::string error;

    if (!ParseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "%s\n\n", error.c_str());
        PrintUsage(argv[0]);
        return 1;
    }
    if (options.help) {
        PrintUsage(argv[0]);
        return 0;
    }
    if (options.version) {
        PrintVersion();
        return 0;
    }

    const cudaError_t flags_status = cudaSetDeviceFlags(cudaDeviceMapHost);
    if (flags_status != cudaSuccess) {
        std::fprintf(stderr, "Failed to enable required CUDA device flags (%s): %s\n", kMappedHostMemoryRequirement,
                     cudaGetErrorString(flags_status));
        return 1;
    }

    try {
        if (!RunStartupChecks(options)) return 1;

        int exit_code = options.verify ? RunVerifySuites(options) : RunSinglePosition(options);

        const cudaError_t reset_status = cudaDeviceReset();
        if (reset_status != cudaSuccess) {
            std::fprintf(stderr, "cudaDeviceReset failed: %s\n", cudaGetErrorString(reset_status));
        }
        // Before the report, so that it records the exit code the process ends with.
        if (!StandardOutputWritten()) exit_code = 1;
        if (!WriteJsonReport(options, exit_code) && exit_code == 0) exit_code = 1;
        return exit_code;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Fatal error: %s\n", failure.what());
        const auto* memory = dynamic_cast<const DeviceMemoryError*>(&failure);
        if (memory != nullptr) std::fprintf(stderr, "%s\n", memory->hint().c_str());
        cudaDeviceReset();
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // With descriptor 1 closed the next file the process opens (a report, a driver's device
    // file) would take it and receive the output: /dev/null holds it instead, and the run
    // goes on to fail as output that could not be written. open() takes the lowest free
    // descriptor: with standard input closed too, the first /dev/null takes 0 and stays there.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
        gStdoutClosed = true;
        int null_fd = open("/dev/null", O_WRONLY);
        while (null_fd >= 0 && null_fd < STDOUT_FILENO) null_fd = open("/dev/null", O_WRONLY);
        if (null_fd > STDOUT_FILENO) close(null_fd);
    }
    int exit_code = Run(argc, argv);
    if (!StandardOutputWritten()) exit_code = 1;
    return exit_code;
}
