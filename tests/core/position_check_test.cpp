// Position check: each flaw on a small board that has only it, and positions that look odd
// but a game reaches. The oracle test (position_check_oracle.py) covers a large corpus
// against python-chess; these rows name each flaw's boundary.
#include "core/position_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Failures name the flaw by its text.
inline std::ostream& operator<<(std::ostream& out, PositionFlaw flaw) {
    return out << '"' << PositionFlawText(flaw) << '"';
}

namespace {

PositionFlaw Check(const char* fen) {
    BoardArray0x88 board;
    FenToBoardArray(fen, board);
    return CheckPosition(board);
}

struct Row {
    const char* what;
    const char* fen;
    PositionFlaw flaw;
};

const Row kRefused[] = {
    {"empty text", "", PositionFlaw::WhiteNoKing},
    {"empty board", "8/8/8/8/8/8/8/8 w - - 0 1", PositionFlaw::WhiteNoKing},
    {"no black king", "8/8/8/8/8/8/8/4K3 w - - 0 1", PositionFlaw::BlackNoKing},
    {"two white kings", "4k3/8/8/8/8/8/8/3KK3 b - - 0 1", PositionFlaw::WhiteKings},
    {"two black kings", "k6k/8/8/8/8/8/8/4K3 w - - 0 1", PositionFlaw::BlackKings},
    {"white pawn on rank 8", "P3k3/8/8/8/8/8/8/4K3 w - - 0 1", PositionFlaw::PawnOnBackRank},
    {"black pawn on rank 1", "4k3/8/8/8/8/8/8/4K2p w - - 0 1", PositionFlaw::PawnOnBackRank},
    {"17 white pieces", "4k3/8/8/QQQQQQQQ/QQQQQQQQ/8/8/4K3 b - - 0 1", PositionFlaw::WhitePieces},
    {"9 black pawns", "4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", PositionFlaw::BlackPawns},
    {"2 queens and 8 pawns", "4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1", PositionFlaw::WhiteMaterial},
    {"2 light bishops and 8 pawns", "2b1k1b1/pppppppp/8/8/8/8/8/4K3 w - - 0 1", PositionFlaw::BlackMaterial},
    {"K right, rook on g1", "4k3/8/8/8/8/8/8/4K1R1 w K - 0 1", PositionFlaw::WhiteKingSideCastle},
    {"Q right, rook on b1", "4k3/8/8/8/8/8/8/1R2K3 w Q - 0 1", PositionFlaw::WhiteQueenSideCastle},
    {"Q right, queen on a1", "4k3/8/8/8/8/8/8/Q3K3 w Q - 0 1", PositionFlaw::WhiteQueenSideCastle},
    {"k right, king on d8", "3k3r/8/8/8/8/8/8/4K3 w k - 0 1", PositionFlaw::BlackKingSideCastle},
    {"q right, no rook", "4k3/8/8/8/8/8/8/4K3 w q - 0 1", PositionFlaw::BlackQueenSideCastle},
    {"ep without the pushed pawn", "4k3/8/8/8/8/8/8/4K3 w - e6 0 1", PositionFlaw::EnPassant},
    {"ep square occupied", "4k3/8/4n3/4p3/8/8/8/4K3 w - e6 0 1", PositionFlaw::EnPassant},
    {"ep start square occupied", "4k3/4n3/8/4p3/8/8/8/4K3 w - e6 0 1", PositionFlaw::EnPassant},
    {"ep behind a pawn of the mover", "4k3/8/8/4P3/8/8/8/4K3 w - e6 0 1", PositionFlaw::EnPassant},
    {"ep, black to move, no white pawn", "4k3/8/8/8/4p3/8/8/4K3 b - e3 0 1", PositionFlaw::EnPassant},
    {"black in check by a rook", "4k3/8/8/8/8/8/8/K3R3 w - - 0 1", PositionFlaw::BlackInCheck},
    {"black in check by a queen", "4k3/8/8/1Q6/8/8/8/4K3 w - - 0 1", PositionFlaw::BlackInCheck},
    {"black in check by a pawn", "4k3/3P4/8/8/8/8/8/4K3 w - - 0 1", PositionFlaw::BlackInCheck},
    {"black in check by a knight", "4k3/8/3N4/8/8/8/8/4K3 w - - 0 1", PositionFlaw::BlackInCheck},
    {"kings side by side", "8/8/8/3kK3/8/8/8/8 b - - 0 1", PositionFlaw::WhiteInCheck},
    {"white in check by a pawn", "4k3/8/8/8/8/8/5p2/4K3 b - - 0 1", PositionFlaw::WhiteInCheck},
    {"white in check by a bishop", "4k3/8/8/b7/8/8/8/4K3 b - - 0 1", PositionFlaw::WhiteInCheck},
    // Beside an en-passant square, the side to move in check with the pushed pawn back on its
    // start square, whether in check now or not.
    {"ep, a check the push did not give", "1b5k/8/8/2PpK3/8/8/8/8 w - d6 0 1", PositionFlaw::CheckBeforePush},
    {"ep, black to move, a check the push did not give", "8/8/8/7k/4Pp2/8/8/4K2R b - e3 0 1",
     PositionFlaw::CheckBeforePush},
    {"ep, no check now: the push blocked the queen's diagonal", "q6k/8/8/3pP3/8/8/8/7K w - d6 0 1",
     PositionFlaw::CheckBeforePush},
    {"ep, black to move, no check now: g4 blocked the bishop", "8/8/8/7B/6Pp/8/4k2K/3r4 b - g3 0 1",
     PositionFlaw::CheckBeforePush},
    {"ep, the pushed pawn checks, the bishop checked through e4 before", "8/8/8/5k2/4Pp2/8/2B5/4K3 b - e3 0 1",
     PositionFlaw::CheckBeforePush},
    {"ep, the push uncovers a check, the pawn checked from c2 before", "8/8/8/8/2P5/3k4/8/KB6 b - c3 0 1",
     PositionFlaw::CheckBeforePush},
    // Checks that no single move gives.
    {"three checkers", "4k3/8/8/8/1b6/5n2/8/r3K3 w - - 0 1", PositionFlaw::TooManyCheckers},
    {"black in check by three", "4k3/8/3N1N2/8/8/8/8/K3R3 b - - 0 1", PositionFlaw::TooManyCheckers},
    {"rook and queen on rank 1 through the king", "4k3/8/8/8/8/8/8/r3K2q w - - 0 1", PositionFlaw::CheckersInLine},
    {"pawn and bishop on one diagonal through the king", "4k3/8/8/3p4/4K3/8/6b1/8 w - - 0 1",
     PositionFlaw::CheckersInLine},
    {"rooks on the e-file, black king between", "4R3/8/4k3/8/8/8/8/K3R3 b - - 0 1", PositionFlaw::CheckersInLine},
    {"pawn and knight", "4k3/8/8/3p4/4K3/8/3n4/8 w - - 0 1", PositionFlaw::StepperCheckers},
    {"two knights", "4k3/8/8/8/4K3/8/3n1n2/8 w - - 0 1", PositionFlaw::StepperCheckers},
    {"two pawns", "8/8/8/3p1p2/4K3/8/8/k7 w - - 0 1", PositionFlaw::StepperCheckers},
};

// A game reaches these.
const char* const kAccepted[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",         // no clocks
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",  // ep that no pawn can take
    "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",                           // ep that a pawn can take
    "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",          // 218 moves, 9 queens
    "4k3/8/8/8/8/8/8/QQQQKQQQ b - - 0 1",                          // 7 queens, no pawns
    "1k6/8/8/8/8/8/PPPPPPP1/B1B1K3 w - - 0 1",                     // 2 dark bishops, a pawn gone
    "4k3/4p3/8/8/8/8/8/K3R3 w - - 0 1",                            // a rook's ray blocked
    "3R2k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",                          // mate at the root
    "k7/8/8/4r3/8/3n4/8/4K3 w - - 0 1",                            // double check
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",                              // stalemate at the root
    "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
    "4k3/8/8/3p4/4K3/8/8/8 w - d6 0 1",                            // check by the pushed pawn
    "4b2k/8/8/3p4/K7/8/8/8 w - d6 0 1",                            // check discovered by the push
    "8/8/8/8/2Ppk3/8/8/1B5K b - c3 0 1",                           // the same; dxc3 does not answer it
    "8/8/8/8/1pP1k3/8/8/1B5K b - c3 0 1",                          // the same; nor does bxc3
    "8/8/8/3k4/1pP5/8/8/7K b - c3 0 1",                            // the pushed pawn checks; bxc3 takes it
    "4k3/4r3/8/8/8/8/8/4K2q w - - 0 1",                            // rook and queen, off one line
    "7k/4r3/8/3p4/4K3/8/8/8 w - - 0 1",                            // pawn and rook: e6xd5 uncovered
    "4k3/8/8/8/8/8/8/4K2r w - - 0 1",                              // one checker
};

TEST(PositionCheck, EachFlawIsNamed) {
    for (const Row& row : kRefused) {
        EXPECT_EQ(Check(row.fen), row.flaw) << row.what << ": " << row.fen;
    }
}

TEST(PositionCheck, WhatAGameReachesIsAccepted) {
    for (const char* fen : kAccepted) EXPECT_EQ(Check(fen), PositionFlaw::None) << fen;
}

TEST(PositionCheck, EveryFlawHasItsOwnText) {
    EXPECT_STREQ(PositionFlawText(PositionFlaw::None), "");
    EXPECT_STREQ(PositionFlawText(PositionFlaw::BlackNoKing), "black has no king");
    std::string seen;
    for (int f = 1; f <= static_cast<int>(PositionFlaw::StepperCheckers); ++f) {
        const std::string text = PositionFlawText(static_cast<PositionFlaw>(f));
        EXPECT_FALSE(text.empty()) << f;
        EXPECT_EQ(seen.find("|" + text + "|"), std::string::npos) << text;
        seen += "|" + text + "|";
    }
}

}  // namespace
