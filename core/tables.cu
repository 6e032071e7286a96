// Device twins of the lookup tables and their upload. Part of the device translation unit
// (app/device_code.cu), ahead of any device code that reads them.
#include "core/tables.h"

#include <cstdio>

#define BRIX_DEVICE_TABLES_DEFINED 1

// Under nvcc the runtime registers the device variables in the order they are defined here.
__device__ uint64 gZob[kZobristWords];
__device__ uint64 gZob2[kZobristWords];
__device__ uint64 gBetween[64][64];
__device__ uint64 gLine[64][64];
__device__ uint64 gRookAttacks[64];
__device__ uint64 gBishopAttacks[64];
__device__ uint64 gKingAttacks[64];
__device__ uint64 gKnightAttacks[64];
__device__ uint64 gRookAttacksMasked[64];
__device__ uint64 gBishopAttacksMasked[64];
__device__ uint64 g_fancy_magic_lookup_table[kFancyMagicTableSlots];
__device__ FancyMagicEntry g_bishop_magics_fancy[64];
__device__ FancyMagicEntry g_rook_magics_fancy[64];

namespace {

// Prints the upload's failure line; the start-up goes on either way.
void ReportUpload(cudaError_t status, const char* format) {
    if (status != cudaSuccess) std::printf(format, static_cast<int>(status), cudaGetErrorString(status));
}

// Copies a Zobrist table to the device address of its symbol; the status is the copy's,
// or the address lookup's when that fails (then nothing is copied).
template <typename Symbol>
cudaError_t UploadByAddress(const Symbol& symbol, const uint64* host, size_t bytes) {
    void* address = nullptr;
    const cudaError_t lookup = cudaGetSymbolAddress(&address, symbol);
    if (lookup != cudaSuccess) return lookup;
    return cudaMemcpy(address, host, bytes, cudaMemcpyHostToDevice);
}

}  // namespace

void InitDeviceTables() {
    BuildHostTables();

    ReportUpload(cudaMemcpyToSymbol(gBetween, hostBetween, sizeof(hostBetween), 0, cudaMemcpyHostToDevice),
                 "For copying between table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(gLine, hostLine, sizeof(hostLine), 0, cudaMemcpyHostToDevice),
                 "For copying line table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(gRookAttacks, hostRookAttacks, sizeof(hostRookAttacks), 0,
                                    cudaMemcpyHostToDevice),
                 "For copying RookAttacks table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(gBishopAttacks, hostBishopAttacks, sizeof(hostBishopAttacks), 0,
                                    cudaMemcpyHostToDevice),
                 "For copying BishopAttacks table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(gKnightAttacks, hostKnightAttacks, sizeof(hostKnightAttacks), 0,
                                    cudaMemcpyHostToDevice),
                 "For copying KnightAttacks table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(gKingAttacks, hostKingAttacks, sizeof(hostKingAttacks), 0,
                                    cudaMemcpyHostToDevice),
                 "For copying KingAttacks table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(gRookAttacksMasked, hostRookAttacksMasked, sizeof(hostRookAttacksMasked), 0,
                                    cudaMemcpyHostToDevice),
                 "For copying RookAttacksMasked table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(gBishopAttacksMasked, hostBishopAttacksMasked, sizeof(hostBishopAttacksMasked),
                                    0, cudaMemcpyHostToDevice),
                 "For copying BishopAttacksMasked  table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(g_fancy_magic_lookup_table, host_fancy_magic_lookup_table,
                                    sizeof(host_fancy_magic_lookup_table), 0, cudaMemcpyHostToDevice),
                 "For copying fancy_magic_lookup_table, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(g_bishop_magics_fancy, host_bishop_magics_fancy, sizeof(host_bishop_magics_fancy),
                                    0, cudaMemcpyHostToDevice),
                 "For copying bishop_magics_fancy, Err id: %d, str: %s\n");
    ReportUpload(cudaMemcpyToSymbol(g_rook_magics_fancy, host_rook_magics_fancy, sizeof(host_rook_magics_fancy), 0,
                                    cudaMemcpyHostToDevice),
                 "For copying rook_magics_fancy, Err id: %d, str: %s\n");
    ReportUpload(UploadByAddress(gZob, hostZob, sizeof(hostZob)), "For copying gZob, Err id: %d, str: %s\n");
    ReportUpload(UploadByAddress(gZob2, hostZob2, sizeof(hostZob2)), "For copying gZob2, Err id: %d, str: %s\n");
}
