// Reads one text a line from standard input, written in hexadecimal (two digits a byte, so
// that a text may hold any byte but zero), and prints, for each, what the program makes of
// it: the position check's verdict on the board the FEN reader produced, that board written
// back as FEN, for a position whose text and board are both accepted CpuPerft at depths 1,
// 2, ... while the last count stays under `limit`, up to `max depth`, and the FEN text
// check's message (empty when the text is accepted):
//
//   position_probe MAX_DEPTH LIMIT < texts
//   <flaw number> TAB <fen> TAB <count at depth 1> <count at depth 2> ... TAB <message>
//
// The reader gets the text as the single run gives it: tabs made blanks. The oracle test
// (position_check_oracle.py) compares the verdicts with python-chess and the counts with
// Stockfish.
#include "core/chess.h"
#include "core/cpu_perft.h"
#include "core/fen_check.h"
#include "core/position_check.h"
#include "core/tables.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// The reader's board as FEN: the 64 squares it converts, side, rights, en-passant square
// (rank 6 with white to move, else rank 3), no clocks read so "0 1".
std::string BoardToFen(const BoardArray0x88& board) {
    static const char kLetters[] = " PNBRQK";
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const uint8 code = board.board[rank * 16 + file];
            if (code == 0) {
                ++empty;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            const char letter = kLetters[(code >> 2) & 7];
            fen += (code & kColorBlack) ? static_cast<char>(letter + 32) : letter;
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (rank) fen += '/';
    }
    const bool black = board.board[BoardState::kSideToMove] != 0;
    fen += black ? " b " : " w ";
    std::string rights;
    const uint8 white = board.board[BoardState::kWhiteCastle];
    const uint8 blackRights = board.board[BoardState::kBlackCastle];
    if (white & 1) rights += 'K';
    if (white & 2) rights += 'Q';
    if (blackRights & 1) rights += 'k';
    if (blackRights & 2) rights += 'q';
    fen += rights.empty() ? "-" : rights;
    const uint8 ep = board.board[BoardState::kEnPassant];
    if (ep) {
        fen += ' ';
        fen += static_cast<char>('a' + ep - 1);
        fen += black ? '3' : '6';
    } else {
        fen += " -";
    }
    return fen + " 0 1";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: position_probe MAX_DEPTH LIMIT < texts\n");
        return 2;
    }
    const unsigned maxDepth = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const unsigned long long limit = std::strtoull(argv[2], nullptr, 10);
    BuildHostTables();

    std::string line;
    while (std::getline(std::cin, line)) {
        std::string text;
        for (size_t i = 0; i + 1 < line.size(); i += 2) {
            text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        const FenTextVerdict verdict = CheckFenText(text.c_str());
        TabsToBlanks(text);
        BoardArray0x88 board;
        FenToBoardArray(text.c_str(), board);
        const PositionFlaw flaw = CheckPosition(board);
        std::printf("%d\t%s\t", static_cast<int>(flaw), BoardToFen(board).c_str());
        if (flaw == PositionFlaw::None && verdict.ok) {
            HexaBitBoardPosition position;
            BoardArrayToHexaBitBoard(position, board);
            unsigned long long count = 0;
            for (unsigned depth = 1; depth <= maxDepth && (depth == 1 || count < limit); ++depth) {
                count = CpuPerft(&position, depth);
                std::printf("%s%llu", depth == 1 ? "" : " ", count);
            }
        }
        std::printf("\t%s\n", verdict.message);
    }
    return 0;
}
