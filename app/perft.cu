// Entry point of Vantiqor_Brix.
#include "app/options.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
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

    // TODO: start-up checks and the run; until they exist the program stops here.
    std::printf("Vantiqor_Brix: the GPU run is not built yet\n");
    return 1;
}
