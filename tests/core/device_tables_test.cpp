// Device tables after InitDeviceTables: byte for byte the host arrays; a failed upload
// prints its line and the start-up goes on.
#include "core/MoveGeneratorBitboard.h"
#include "core/table_access.h"
#include "core/tables.h"
#include "tests/core/core_kernels.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename Symbol>
void ExpectDeviceEqualsHost(const Symbol& symbol, const void* host, size_t bytes, const char* name) {
    // Pre-filled with 0xEE so that bytes a failed copy left unwritten do not match a host array by
    // chance.
    std::vector<unsigned char> device(bytes, 0xEE);
    // ASSERT returns from this helper only, so the caller goes on to check the remaining tables.
    ASSERT_EQ(cudaMemcpyFromSymbol(device.data(), symbol, bytes, 0, cudaMemcpyDeviceToHost), cudaSuccess) << name;
    EXPECT_EQ(std::memcmp(device.data(), host, bytes), 0) << name;
}

TEST(DeviceTables, ReadBackEqualsHostArrays) {
    coretest::EnsureDeviceTables();
    // These byte counts are fixed at compile time. A change in table size stops the build instead
    // of comparing a shorter region.
    static_assert(sizeof(g_fancy_magic_lookup_table) == 778112, "fancy table bytes");
    static_assert(sizeof(gZob) == 6256 && sizeof(g_rook_magics_fancy) == 1024, "table bytes");
    ExpectDeviceEqualsHost(gBetween, hostBetween, sizeof(hostBetween), "gBetween");
    ExpectDeviceEqualsHost(gLine, hostLine, sizeof(hostLine), "gLine");
    ExpectDeviceEqualsHost(gRookAttacks, hostRookAttacks, sizeof(hostRookAttacks), "gRookAttacks");
    ExpectDeviceEqualsHost(gBishopAttacks, hostBishopAttacks, sizeof(hostBishopAttacks), "gBishopAttacks");
    ExpectDeviceEqualsHost(gKingAttacks, hostKingAttacks, sizeof(hostKingAttacks), "gKingAttacks");
    ExpectDeviceEqualsHost(gKnightAttacks, hostKnightAttacks, sizeof(hostKnightAttacks), "gKnightAttacks");
    ExpectDeviceEqualsHost(gRookAttacksMasked, hostRookAttacksMasked, sizeof(hostRookAttacksMasked),
                           "gRookAttacksMasked");
    ExpectDeviceEqualsHost(gBishopAttacksMasked, hostBishopAttacksMasked, sizeof(hostBishopAttacksMasked),
                           "gBishopAttacksMasked");
    ExpectDeviceEqualsHost(g_fancy_magic_lookup_table, host_fancy_magic_lookup_table,
                           sizeof(host_fancy_magic_lookup_table), "g_fancy_magic_lookup_table");
    ExpectDeviceEqualsHost(g_rook_magics_fancy, host_rook_magics_fancy, sizeof(host_rook_magics_fancy),
                           "g_rook_magics_fancy");
    ExpectDeviceEqualsHost(g_bishop_magics_fancy, host_bishop_magics_fancy, sizeof(host_bishop_magics_fancy),
                           "g_bishop_magics_fancy");
    ExpectDeviceEqualsHost(gZob, hostZob, sizeof(hostZob), "gZob");
    ExpectDeviceEqualsHost(gZob2, hostZob2, sizeof(hostZob2), "gZob2");
    // Both magic tables must sit on 16-byte boundaries on the device.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_rook_magics_fancy) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_bishop_magics_fancy) % 16, 0u);
}

// Kernels read the device copies, host code the host arrays: with a device table altered,
// only the device results change.
TEST(DeviceTables, KernelsReadTheDeviceCopies) {
    coretest::EnsureDeviceTables();
    const HexaBitBoardPosition kings = coretest::FromFen("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    const HashKey128b hostKey = MoveGeneratorBitboard::computeZobristKey128b(&kings);
    ASSERT_EQ(coretest::DeviceZobristKeys({kings})[0], hostKey);
    // Before anything is altered, the device agrees with the host: the same key, and five king
    // moves for white.
    ASSERT_EQ(coretest::DeviceGenerateMoves({kings})[0].counted, 5u);

    std::vector<uint64> altered(hostZob, hostZob + kZobristWords);
    // Every word of the device gZob copy is complemented. With an odd number of words combined
    // into the low half, its value flips.
    for (uint64& w : altered) w = ~w;  // the key holds three pairs (side, two kings): it flips
    // An all-zero king table gives the king no steps, so the device should find no moves.
    const uint64 noKingSteps[64] = {};
    ASSERT_EQ(cudaMemcpyToSymbol(gZob, altered.data(), sizeof(hostZob)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(gKingAttacks, noKingSteps, sizeof(noKingSteps)), cudaSuccess);
    const HashKey128b deviceKey = coretest::DeviceZobristKeys({kings})[0];
    const coretest::DeviceMoveList deviceMoves = coretest::DeviceGenerateMoves({kings})[0];
    // The host count is taken while the device tables are altered, showing that host code still
    // reads the host arrays.
    const uint32 hostCount = MoveGeneratorBitboard::countMoves<0>(&kings);
    // Both device tables are restored before the expectations run, so later tests see correct
    // device tables even when these checks fail.
    ASSERT_EQ(cudaMemcpyToSymbol(gZob, hostZob, sizeof(hostZob)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(gKingAttacks, hostKingAttacks, sizeof(hostKingAttacks)), cudaSuccess);

    EXPECT_NE(deviceKey.low, hostKey.low);
    // Only gZob was altered and the high half is expected unchanged, so it must not be built from
    // gZob.
    EXPECT_EQ(deviceKey.high, hostKey.high);
    EXPECT_EQ(deviceMoves.counted, 0u);
    EXPECT_EQ(deviceMoves.generated, 0u);
    EXPECT_EQ(hostCount, 5u);
    EXPECT_EQ(MoveGeneratorBitboard::computeZobristKey128b(&kings), hostKey);
}

// Standard output of the probe with the stand-in told to fail `failure`.
std::string RunProbe(const std::string& failure) {
    // The failure text reaches the probe through HOSTCUDA_FAIL. CORE_UPLOAD_PROBE is a string
    // literal joined to the command at compile time.
    const std::string command = "HOSTCUDA_FAIL='" + failure + "' " CORE_UPLOAD_PROBE;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pclose(pipe);
    // A nonzero exit status is appended to the output, so a crashed or failing probe never matches
    // the expected lines.
    if (status != 0) out += "exit status " + std::to_string(status) + "\n";
    return out;
}

// Builds the exact message line the upload prints for a table and error code, using CUDA's own
// text for the code.
std::string Line(const char* table, cudaError_t code) {
    return std::string("For copying ") + table + ", Err id: " + std::to_string(static_cast<int>(code)) +
           ", str: " + cudaGetErrorString(code) + "\n";
}

TEST(DeviceTables, FailedUploadsPrintTheirLineAndGoOn) {
    const cudaError_t code = cudaErrorInvalidSymbol;
    // Several failures are comma-separated and their lines appear in the order given. The table
    // names must match the printed text exactly, including the double blank in
    // "BishopAttacksMasked  table".
    const struct {
        const char* failure;
        std::string lines;
    } cases[] = {
        {"", ""},
        {"cudaMemcpyToSymbol:1:13", Line("between table", code)},
        {"cudaMemcpyToSymbol:2:13", Line("line table", code)},
        {"cudaMemcpyToSymbol:8:13", Line("BishopAttacksMasked  table", code)},
        {"cudaMemcpyToSymbol:9:13,cudaMemcpyToSymbol:11:13",
         Line("fancy_magic_lookup_table", code) + Line("rook_magics_fancy", code)},
        {"cudaMemcpyToSymbol:10:13", Line("bishop_magics_fancy", code)},
        {"cudaMemcpy:1:13", Line("gZob", code)},
        {"cudaMemcpy:2:13", Line("gZob2", code)},
        {"cudaGetSymbolAddress:2:13", Line("gZob2", code)},
    };
    for (const auto& c : cases) {
        // Every run, even with no failure, must end with "tables done". This shows the start-up
        // continues past each failed upload.
        EXPECT_EQ(RunProbe(c.failure), c.lines + "tables done\n") << c.failure;
    }
}

}  // namespace
