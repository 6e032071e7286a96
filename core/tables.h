// Lookup tables of the move generator: the host arrays, their builder and the upload.
//
// InitDeviceTables builds the host arrays (or copies them from the built-in data) once and
// uploads them into device symbols of the same shape (core/tables.cu); afterwards both
// copies are only read. Host code reads the host arrays, device code the device symbols
// (core/table_access.h).
#pragma once

#include "core/chess.h"

// One fixed-shift fancy-magic entry: slot = position + ((occupancy & mask) * magic >> shift).
// 16 bytes and 16-byte aligned so that device code fetches it with one 16-byte load.
struct alignas(16) FancyMagicEntry {
    uint64 magic;
    int32 position;  // first slot of the entry's region in the shared table
};

static_assert(sizeof(FancyMagicEntry) == 16 && alignof(FancyMagicEntry) == 16, "entry is 16 aligned bytes");

constexpr int kFancyMagicTableSlots = 97264;  // one more than the highest slot reached
constexpr int kRookIndexBits = 12;
constexpr int kBishopIndexBits = 9;
constexpr int kZobristWords = 782;

// Host arrays: the built-in data and the tables InitDeviceTables builds.
extern uint64 hostBetween[64][64];
extern uint64 hostLine[64][64];
extern uint64 hostRookAttacks[64];
extern uint64 hostBishopAttacks[64];
extern uint64 hostKingAttacks[64];
extern uint64 hostKnightAttacks[64];
extern uint64 hostRookAttacksMasked[64];
extern uint64 hostBishopAttacksMasked[64];
extern uint64 host_fancy_magic_lookup_table[kFancyMagicTableSlots];
extern const FancyMagicEntry host_rook_magics_fancy[64];
extern const FancyMagicEntry host_bishop_magics_fancy[64];
extern uint64 hostZob[kZobristWords];
extern uint64 hostZob2[kZobristWords];
extern const uint64 kZobTable[kZobristWords];
extern const uint64 kZob2Table[kZobristWords];

// Builds every host table and uploads all thirteen into their device symbols. A failed
// upload prints its line on standard output and the next upload goes on.
void InitDeviceTables();

// Builds the host tables (InitDeviceTables' steps before the upload). Stops the process with
// a message when a fancy-magic entry produces a conflicting or out-of-table slot.
void BuildHostTables();

// Places each subset's attack set at its slot of the region; `slotLimit` is the number of
// slots from the region's start to the table's end. Returns false, leaving the slot as it
// was, when a slot holds a different set or lies outside the table.
bool FillFancyMagicSlots(const uint64* subsets, const uint64* attackSets, int count, int indexBits, uint64 magic,
                         uint64* region, int64 slotLimit);

// Fills the rook region of `square` from its mask with index width 12; false on a conflict.
bool BuildRookFancyMagics(int square, uint64* region, uint64 magic, int64 slotLimit);

// Fills the bishop region of `square` from its mask with index width 9; false on a conflict.
bool BuildBishopFancyMagics(int square, uint64* region, uint64 magic, int64 slotLimit);
