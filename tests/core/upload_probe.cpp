// Builds and uploads the tables once and says so; the upload tests run it with the
// stand-in's HOSTCUDA_FAIL to make chosen copies fail.
#include "core/tables.h"

#include <cstdio>

int main() {
    InitDeviceTables();
    std::printf("tables done\n");
    return 0;
}
