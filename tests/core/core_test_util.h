// Small helpers of the chess-core tests: squares and sets by name, positions from FEN.
#pragma once

#include "core/chess.h"
#include "tests/common/position.h"

#include <sstream>
#include <string>
#include <vector>

namespace coretest {

// Square number of a name such as "e4".
inline int Sq(const std::string& name) { return (name[1] - '1') * 8 + (name[0] - 'a'); }

// The set of the blank-separated square names, e.g. "b2 c3 d4".
inline uint64 Set(const std::string& names) {
    std::istringstream in(names);
    std::string name;
    uint64 set = 0;
    while (in >> name) set |= 1ull << Sq(name);
    return set;
}

// Name of a square.
inline std::string SquareName(int sq) { return std::string{char('a' + sq % 8), char('1' + sq / 8)}; }

// The squares of a set by name, lowest first.
inline std::string Names(uint64 set) {
    std::string out;
    for (; set; set &= set - 1) {
        if (!out.empty()) out += ' ';
        out += SquareName(__builtin_ctzll(set));
    }
    return out;
}

using brixtest::FromFen;

// The verification suites: FEN and known totals for depths 1, 2, ...
struct Suite {
    const char* id;
    const char* fen;
    std::vector<unsigned long long> totals;
};

inline const Suite kSuites[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     {20, 400, 8902, 197281, 4865609, 119060324, 3195901860}},
    {"cpw2", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
     {48, 2039, 97862, 4085603, 193690690, 8031647685}},
    {"cpw3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {14, 191, 2812, 43238, 674624, 11030083, 178633661,
                                                           3009794393}},
    {"cpw4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
     {6, 264, 9467, 422333, 15833292, 706045033}},
    {"cpw4m", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
     {6, 264, 9467, 422333, 15833292, 706045033}},
    {"cpw5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", {44, 1486, 62379, 2103487, 89941194}},
    {"cpw6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
     {46, 2079, 89890, 3894594, 164075551, 6923051137}},
};

// A move from text such as "e2e4" or "e7e8:11" (flags after the colon).
inline CMove MoveFromText(const std::string& text) {
    const int flags = text.size() > 5 ? std::stoi(text.substr(5)) : 0;
    return CMove(static_cast<uint8>(Sq(text.substr(0, 2))), static_cast<uint8>(Sq(text.substr(2, 2))),
                 static_cast<uint8>(flags));
}

// "e2e4", with ":flags" when the flags are not 0.
inline std::string MoveText(CMove move) {
    std::string text = SquareName(move.getFrom()) + SquareName(move.getTo());
    if (move.getFlags()) text += ":" + std::to_string(move.getFlags());
    return text;
}

// The first n moves of a list as blank-separated text.
inline std::string MovesText(const CMove* moves, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += MoveText(moves[i]);
    }
    return out;
}

}  // namespace coretest
