// Host copies of the lookup tables and their builder.
#include "core/tables.h"

#include "core/fancy_magics_data.h"
#include "core/zobrist_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Squares strictly between two squares on one line, filled in both orders; 0 for adjacent squares
// or squares that share no line.
uint64 hostBetween[64][64];
uint64 hostLine[64][64];
uint64 hostRookAttacks[64];
uint64 hostBishopAttacks[64];
uint64 hostKingAttacks[64];
uint64 hostKnightAttacks[64];
uint64 hostRookAttacksMasked[64];
uint64 hostBishopAttacksMasked[64];
// One table holds every rook and bishop region; an entry's position is where its region starts,
// and a slot holding 0 is free.
uint64 host_fancy_magic_lookup_table[kFancyMagicTableSlots];
uint64 hostZob[kZobristWords];
uint64 hostZob2[kZobristWords];

namespace {

// Squares are numbered rank * 8 + file, so file A is bits 0, 8, ..., 56 and rank 1 is bits 0-7.
constexpr uint64 kFileA = 0x0101010101010101ull;
constexpr uint64 kFileH = 0x8080808080808080ull;
constexpr uint64 kRank1 = 0x00000000000000FFull;
constexpr uint64 kRank8 = 0xFF00000000000000ull;
constexpr uint64 kInner6x6 = 0x007E7E7E7E7E7E00ull;

struct Step {
    int file;
    int rank;
};

constexpr Step kRookSteps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr Step kBishopSteps[4] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
constexpr Step kKingSteps[8] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
constexpr Step kKnightSteps[8] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

bool OnBoard(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

uint64 Bit(int file, int rank) { return 1ull << (rank * 8 + file); }

// Squares reached from `square` along the four steps, each ray up to and including the
// first square of `blockers`, or to the edge.
uint64 RayAttacks(int square, const Step (&steps)[4], uint64 blockers) {
    uint64 set = 0;
    for (const Step& step : steps) {
        int file = square % 8 + step.file;
        int rank = square / 8 + step.rank;
        while (OnBoard(file, rank)) {
            set |= Bit(file, rank);
            // The blocker's square is added before the break: a rook on square 0 with a blocker on
            // square 3 gets squares 1, 2 and 3 along that rank.
            if (blockers & Bit(file, rank)) break;
            file += step.file;
            rank += step.rank;
        }
    }
    return set;
}

// Squares one step away from `square` for each of the eight steps.
uint64 StepAttacks(int square, const Step (&steps)[8]) {
    uint64 set = 0;
    for (const Step& step : steps) {
        const int file = square % 8 + step.file;
        const int rank = square / 8 + step.rank;
        if (OnBoard(file, rank)) set |= Bit(file, rank);
    }
    return set;
}

// Between and line entries of a != b (left 0 when they share no line).
void BuildPair(int a, int b) {
    const int fa = a % 8, ra = a / 8, fb = b % 8, rb = b / 8;
    const int df = fb - fa, dr = rb - ra;
    Step step;
    // The step is the unit direction from a to b. A pair whose file and rank differences differ in
    // size, such as 0 and 17, shares no line and keeps its zeroed entries.
    if (df == 0) {
        step = {0, dr > 0 ? 1 : -1};  // file
    } else if (dr == 0) {
        step = {df > 0 ? 1 : -1, 0};  // rank
    } else if (df == dr || df == -dr) {
        step = {df > 0 ? 1 : -1, dr > 0 ? 1 : -1};  // diagonal or anti-diagonal
    } else {
        return;
    }
    uint64 between = 0;
    // Walks from the square after a up to, but not including, b: for 0 and 18 the step is (1, 1)
    // and between is square 9 alone.
    for (int f = fa + step.file, r = ra + step.rank; f != fb || r != rb; f += step.file, r += step.rank) {
        between |= Bit(f, r);
    }
    // The line: from a back to the edge, then forward through b to the other edge.
    uint64 line = 0;
    int f = fa, r = ra;
    // Backs up to the edge first so that the forward walk covers the whole line, not only from a
    // onward; for 0 and 18 it gives 0, 9, 18, ..., 63.
    while (OnBoard(f - step.file, r - step.rank)) {
        f -= step.file;
        r -= step.rank;
    }
    for (; OnBoard(f, r); f += step.file, r += step.rank) line |= Bit(f, r);

    hostBetween[a][b] = hostBetween[b][a] = between;
    hostLine[a][b] = hostLine[b][a] = line;
}

// Occupancy subsets of `mask` in subset order and the attack set of each.
int EnumerateSubsets(int square, uint64 mask, const Step (&steps)[4], uint64* subsets, uint64* attackSets) {
    int squares[12];
    int n = 0;
    for (uint64 m = mask; m; m &= m - 1) squares[n++] = __builtin_ctzll(m);
    const int count = 1 << n;
    // Bit i of k selects squares[i], so k runs through all 2^n subsets: a mask of two squares s0
    // and s1 gives 0, s0, s1 and s0 | s1.
    for (int k = 0; k < count; ++k) {
        uint64 subset = 0;
        for (int i = 0; i < n; ++i) {
            if (k & (1 << i)) subset |= 1ull << squares[i];
        }
        subsets[k] = subset;
        attackSets[k] = RayAttacks(square, steps, subset);
    }
    return count;
}

bool BuildSliderRegion(int square, uint64 mask, const Step (&steps)[4], int indexBits, uint64* region, uint64 magic,
                       int64 slotLimit) {
    // Sized for 12 bits and rewritten on each call, so one square's subsets are gone once the next
    // square is built.
    static uint64 subsets[1 << 12];
    static uint64 attackSets[1 << 12];
    const int count = EnumerateSubsets(square, mask, steps, subsets, attackSets);
    return FillFancyMagicSlots(subsets, attackSets, count, indexBits, magic, region, slotLimit);
}

// Writes to stderr and exits with status 1, so BuildHostTables returns only with every region
// filled.
[[noreturn]] void StopOnConflict(const char* kind, int square, const FancyMagicEntry& entry) {
    std::fprintf(stderr,
                 "Fancy-magic table build failed: the %s entry of square %d (magic 0x%016llX, position %d) "
                 "reaches a slot outside the table or one that holds a different attack set\n",
                 kind, square, entry.magic, entry.position);
    std::exit(1);
}

bool RegionStartsInTable(const FancyMagicEntry& entry) {
    return entry.position >= 0 && entry.position < kFancyMagicTableSlots;
}

}  // namespace

bool FillFancyMagicSlots(const uint64* subsets, const uint64* attackSets, int count, int indexBits, uint64 magic,
                         uint64* region, int64 slotLimit) {
    for (int i = 0; i < count; ++i) {
        const int64 offset = static_cast<int64>((subsets[i] * magic) >> (64 - indexBits));
        // slotLimit is the room left in the shared table after the region's start, so an offset
        // past the table's end fails.
        if (offset >= slotLimit) return false;
        uint64& slot = region[offset];
        // 0 marks a free slot; no attack set is 0, since every square has a ray with at least one
        // square. A slot already holding this set, from another subset or from an overlapping
        // region of another square, is kept; a different set fails.
        if (slot == 0) {
            slot = attackSets[i];
        } else if (slot != attackSets[i]) {
            return false;
        }
    }
    return true;
}

bool BuildRookFancyMagics(int square, uint64* region, uint64 magic, int64 slotLimit) {
    return BuildSliderRegion(square, hostRookAttacksMasked[square], kRookSteps, kRookIndexBits, region, magic,
                             slotLimit);
}

bool BuildBishopFancyMagics(int square, uint64* region, uint64 magic, int64 slotLimit) {
    return BuildSliderRegion(square, hostBishopAttacksMasked[square], kBishopSteps, kBishopIndexBits, region, magic,
                             slotLimit);
}

void BuildHostTables() {
    // Zobrist words
    std::memcpy(hostZob, kZobTable, sizeof(hostZob));
    std::memcpy(hostZob2, kZob2Table, sizeof(hostZob2));

    // Empty-board sets
    for (int sq = 0; sq < 64; ++sq) {
        hostRookAttacks[sq] = RayAttacks(sq, kRookSteps, 0);
        hostBishopAttacks[sq] = RayAttacks(sq, kBishopSteps, 0);
        hostKingAttacks[sq] = StepAttacks(sq, kKingSteps);
        hostKnightAttacks[sq] = StepAttacks(sq, kKnightSteps);
    }

    // Between and line, each unordered pair once; a square with itself: its file
    std::memset(hostBetween, 0, sizeof(hostBetween));
    std::memset(hostLine, 0, sizeof(hostLine));
    for (int a = 0; a < 64; ++a) {
        hostLine[a][a] = kFileA << (a % 8);
        for (int b = a + 1; b < 64; ++b) BuildPair(a, b);
    }

    // Relevant-occupancy masks
    for (int sq = 0; sq < 64; ++sq) {
        const uint64 self = 1ull << sq;
        uint64 edges = 0;
        // Each edge is dropped unless the square stands on it; a rook on rank 1 keeps its rank,
        // whose far end is dropped with file A or H. Square 0 loses rank 8 and file H, keeping 6
        // file and 6 rank squares: 12.
        if (!(kRank1 & self)) edges |= kRank1;
        if (!(kRank8 & self)) edges |= kRank8;
        if (!(kFileA & self)) edges |= kFileA;
        if (!(kFileH & self)) edges |= kFileH;
        hostRookAttacksMasked[sq] = hostRookAttacks[sq] & ~edges;
        // A bishop's diagonals reach an edge square only as a ray's end, so the inner 6x6 squares
        // give its mask.
        hostBishopAttacksMasked[sq] = hostBishopAttacks[sq] & kInner6x6;
    }

    // Fancy-magic table
    std::memset(host_fancy_magic_lookup_table, 0, sizeof(host_fancy_magic_lookup_table));
    for (int sq = 0; sq < 64; ++sq) {
        const FancyMagicEntry& rook = host_rook_magics_fancy[sq];
        // The start is checked before the pointer is formed, and the room left after it is passed
        // as the slot limit; the masks built above must already be in place.
        if (!RegionStartsInTable(rook) ||
            !BuildRookFancyMagics(sq, host_fancy_magic_lookup_table + rook.position, rook.magic,
                                  kFancyMagicTableSlots - rook.position)) {
            StopOnConflict("rook", sq, rook);
        }
        const FancyMagicEntry& bishop = host_bishop_magics_fancy[sq];
        if (!RegionStartsInTable(bishop) ||
            !BuildBishopFancyMagics(sq, host_fancy_magic_lookup_table + bishop.position, bishop.magic,
                                    kFancyMagicTableSlots - bishop.position)) {
            StopOnConflict("bishop", sq, bishop);
        }
    }
}
