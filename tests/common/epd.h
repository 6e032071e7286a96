// The EPD files of perft totals that the oracle checks read: `<fen> ;D1 n ;D2 n ...` a line,
// depths ascending; `#` lines and blank lines are skipped. A malformed line is refused with
// where and why, so that a damaged file never passes as fewer checks.
#pragma once

#include "core/chess.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brixtest {

constexpr unsigned kMaxListedDepth = 20;

struct DepthTotal {
    unsigned depth;
    uint64 total;
};

struct EpdEntry {
    int line;
    std::string fen;
    std::vector<DepthTotal> totals;
};

inline std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Whole text as an unsigned decimal number; false on anything else, overflow included.
inline bool ParseDecimal(const std::string& text, uint64& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64 digit = static_cast<uint64>(c - '0');
        if (value > (~0ull - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Empty when the FEN's first four fields are well formed (8 ranks of 8 squares, one king
// each, side, castling letters, en-passant square); otherwise what is wrong. The FEN reader
// itself accepts any text, so this keeps a damaged line from being counted as some other
// position.
inline std::string FenProblem(const std::string& fen) {
    std::istringstream fields(fen);
    std::string placement, side, castling, enPassant;
    if (!(fields >> placement >> side >> castling >> enPassant)) return "fewer than four FEN fields";
    int rank = 0, file = 0, whiteKings = 0, blackKings = 0;
    for (char c : placement) {
        if (c == '/') {
            if (file != 8) return "a rank without 8 squares";
            ++rank;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
        } else if (PieceCodeFromLetter(c) != 0) {
            whiteKings += c == 'K';
            blackKings += c == 'k';
            ++file;
        } else {
            return std::string("bad placement character '") + c + "'";
        }
        if (file > 8) return "a rank with more than 8 squares";
    }
    if (rank != 7 || file != 8) return "placement is not 8 ranks of 8 squares";
    if (whiteKings != 1 || blackKings != 1) return "not exactly one king a side";
    if (side != "w" && side != "b") return "side to move is not w or b";
    if (castling != "-") {
        for (char c : castling)
            if (c != 'K' && c != 'Q' && c != 'k' && c != 'q') return "bad castling field";
    }
    if (enPassant != "-") {
        const bool square = enPassant.size() == 2 && enPassant[0] >= 'a' && enPassant[0] <= 'h' &&
                            (enPassant[1] == (side == "w" ? '6' : '3'));
        if (!square) return "bad en-passant field";
    }
    return "";
}

// Reads the whole file; on the first malformed line prints where and why and returns false.
inline bool ReadEpd(const char* path, std::vector<EpdEntry>& entries) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return false;
    }
    std::string raw;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        auto malformed = [&](const std::string& why) {
            std::fprintf(stderr, "%s:%d: malformed line (%s): %s\n", path, lineNumber, why.c_str(),
                         line.c_str());
            return false;
        };
        EpdEntry entry;
        entry.line = lineNumber;
        size_t semi = line.find(';');
        if (semi == std::string::npos) return malformed("no ;D field");
        entry.fen = Trim(line.substr(0, semi));
        const std::string problem = FenProblem(entry.fen);
        if (!problem.empty()) return malformed(problem);
        while (semi != std::string::npos) {
            const size_t next = line.find(';', semi + 1);
            const std::string field = Trim(line.substr(semi + 1, next == std::string::npos
                                                                     ? std::string::npos
                                                                     : next - semi - 1));
            semi = next;
            std::istringstream parts(field);
            std::string name, count, extra;
            parts >> name >> count;
            if (name.size() < 2 || name[0] != 'D' || count.empty() || (parts >> extra))
                return malformed("field '" + field + "' is not D<depth> <total>");
            uint64 depth = 0;
            DepthTotal row{};
            if (!ParseDecimal(name.substr(1), depth) || depth < 1 || depth > kMaxListedDepth)
                return malformed("bad depth in '" + field + "'");
            if (!ParseDecimal(count, row.total)) return malformed("bad total in '" + field + "'");
            row.depth = static_cast<unsigned>(depth);
            if (!entry.totals.empty() && row.depth <= entry.totals.back().depth)
                return malformed("depths not ascending");
            entry.totals.push_back(row);
        }
        entries.push_back(entry);
    }
    if (entries.empty()) {
        std::fprintf(stderr, "%s: no positions\n", path);
        return false;
    }
    return true;
}

}  // namespace brixtest
