// Entry point of Vantiqor_Brix.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("Vantiqor Brix Pure: not yet runnable\n");
    return 1;
}
