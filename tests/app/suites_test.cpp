// The built-in verification suites, the known-total lookup, suite selection, the board
// grid and the board printout of a single run.
#include "app/run_modes.h"
#include "tests/common/epd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct SuiteRow {
    const char* id;
    const char* title;
    const char* fen;
    int max_depth;
};

// The suites' names and positions as published.
const SuiteRow kPublishedSuites[] = {
    {"start", "Start Position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 12},
    {"cpw2", "CPW Position 2 / Dunmaple", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 6},
    {"cpw3", "CPW Position 3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 8},
    {"cpw4", "CPW Position 4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 6},
    {"cpw4m", "CPW Position 4 Mirrored", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 6},
    {"cpw5", "CPW Position 5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5},
    {"cpw6", "CPW Position 6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 9},
};

// Compares row by row in table order, so a reordered table fails even when it holds the same rows.
TEST(VerifySuites, TableHoldsThePublishedRowsInOrder) {
    // ASSERT rather than EXPECT: the loop below indexes both arrays up to kVerifySuiteCount, so
    // unequal sizes must stop the test first.
    ASSERT_EQ(kVerifySuiteCount, std::size(kPublishedSuites));
    for (std::size_t i = 0; i < kVerifySuiteCount; ++i) {
        const VerifySuite& suite = kVerifySuites[i];
        const SuiteRow& row = kPublishedSuites[i];
        EXPECT_STREQ(suite.id, row.id) << i;
        EXPECT_STREQ(suite.title, row.title) << i;
        EXPECT_STREQ(suite.fen, row.fen) << i;
        EXPECT_EQ(suite.max_depth, row.max_depth) << row.id;
        // expected is indexed by depth minus one over 12 slots and must be non-null exactly for
        // depths 1 to max_depth; for cpw5 (max_depth 5), d 0..4 need a total and d 5..11 must be
        // null.
        for (int d = 0; d < 12; ++d) {
            EXPECT_EQ(suite.expected[d] == nullptr, d >= row.max_depth) << row.id << " depth " << d + 1;
        }
    }
    // The first suite's FEN must be the very same text as kStartFen, not merely the same position.
    EXPECT_STREQ(kVerifySuites[0].fen, kStartFen);
}

// Records each (suite id, depth) that some file confirmed, then requires every depth from 1 to
// max_depth of every suite to have been confirmed at least once.
TEST(VerifySuites, KnownTotalsAreTheSuitesFilesTotals) {
    // tests/data/suites*.epd: the published totals, confirmed by Stockfish, for every depth
    // the files list and every suite; suites.published.txt: the published totals past them
    // (start to depth 12, cpw6 to depth 9), which together cover every total of the table.
    std::set<std::pair<std::string, unsigned>> checked;
    for (const char* name : {"suites.epd", "suites.deep.epd", "suites.published.txt"}) {
        // The .epd files must list every suite; the .txt file lists only some, and a suite absent
        // from it is skipped rather than failed.
        const bool every_suite = std::string(name).find(".epd") != std::string::npos;
        std::vector<brixtest::EpdEntry> entries;
        ASSERT_TRUE(brixtest::ReadEpd((std::string(BRIX_TEST_DATA_DIR) + "/" + name).c_str(), entries)) << name;
        for (const VerifySuite& suite : kVerifySuites) {
            // The lookup is by exact FEN text, so a file line for cpw2 must also omit the move
            // counters, as the table's FEN does.
            const auto entry = std::find_if(entries.begin(), entries.end(),
                                            [&](const brixtest::EpdEntry& e) { return e.fen == suite.fen; });
            if (!every_suite && entry == entries.end()) continue;
            ASSERT_NE(entry, entries.end()) << suite.id << " in " << name;
            ASSERT_FALSE(entry->totals.empty()) << suite.id << " in " << name;
            for (const brixtest::DepthTotal& t : entry->totals) {
                // Depths a file lists beyond the suite's max_depth are ignored, since the table
                // keeps no total there.
                if (static_cast<int32>(t.depth) > suite.max_depth) continue;
                // Depth is at least 1 by ReadEpd and at most max_depth here, so depth minus one is
                // a valid index; the null check guards the parse below.
                ASSERT_NE(suite.expected[t.depth - 1], nullptr) << suite.id << " depth " << t.depth;
                EXPECT_EQ(ParseExpectedTotal(suite.expected[t.depth - 1]), t.total)
                    << suite.id << " depth " << t.depth << " in " << name;
                // A set, so a depth confirmed by two files still counts once, and the final count
                // is 0 or 1.
                checked.insert({suite.id, t.depth});
            }
        }
    }
    for (const VerifySuite& suite : kVerifySuites) {
        for (int32 d = 1; d <= suite.max_depth; ++d) {
            EXPECT_EQ(checked.count({suite.id, static_cast<unsigned>(d)}), 1u) << suite.id << " depth " << d << " unchecked";
        }
    }
}

// Includes 18446744073709551615, the largest uint64, so a parse that overflows at the top of the
// range would fail here.
TEST(ParseExpectedTotal, WholeDecimalText) {
    EXPECT_EQ(ParseExpectedTotal("20"), 20u);
    EXPECT_EQ(ParseExpectedTotal("8902"), 8902u);
    EXPECT_EQ(ParseExpectedTotal("62854969236701747"), 62854969236701747ull);
    EXPECT_EQ(ParseExpectedTotal("18446744073709551615"), 18446744073709551615ull);
}

// Any character other than a decimal digit, including a trailing space, a point or a hex prefix,
// must raise runtime_error whose message is the fixed prefix followed by the text as given.
TEST(ParseExpectedTotal, TrailingTextThrows) {
    for (const char* text : {"12a", "x", "8902 ", "1.5", "0x10"}) {
        try {
            ParseExpectedTotal(text);
            // ADD_FAILURE instead of FAIL so the remaining texts are still tried.
            ADD_FAILURE() << "no exception for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("invalid expected perft total: ") + text);
        }
    }
}

// Ids of the rows a --verify-suite text selects, in table order.
std::vector<std::string> Selected(const std::string& selector) {
    // Collects in the order of kVerifySuites, which is the order the expected id lists below
    // assume.
    std::vector<std::string> ids;
    for (const VerifySuite& suite : kVerifySuites) {
        if (SuiteSelected(suite, selector)) ids.push_back(suite.id);
    }
    return ids;
}

// Matching is exact and case-sensitive on either id or title, with the empty text and "all"
// selecting every row; "ALL", the prefix "Start", a trailing space or an unknown id select
// nothing, and "cpw4" does not also pick "cpw4m".
TEST(SuiteSelected, EmptyAllIdOrTitleExactly) {
    const std::vector<std::string> all = {"start", "cpw2", "cpw3", "cpw4", "cpw4m", "cpw5", "cpw6"};
    const struct {
        const char* selector;
        std::vector<std::string> ids;
    } cases[] = {
        {"", all},
        {"all", all},
        {"start", {"start"}},
        {"Start Position", {"start"}},
        {"cpw4m", {"cpw4m"}},
        {"CPW Position 4 Mirrored", {"cpw4m"}},
        {"cpw4", {"cpw4"}},
        {"CPW Position 4", {"cpw4"}},
        {"CPW Position 2 / Dunmaple", {"cpw2"}},
        {"ALL", {}},
        {"Start", {}},
        {"cpw4 ", {}},
        {"cpw7", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Selected(c.selector), c.ids) << "'" << c.selector << "'";
    }
}

// A total is returned only for the exact FEN text of a table row and a depth from 1 to max_depth;
// a trailing space, another move counter, dropped counters or added counters all miss, as do depth
// 0 and depth 13 for start (max_depth 12).
TEST(FindKnownTotal, FirstRowWithTheSameFenAndADepthInRange) {
    const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const std::string cpw2 = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -";
    const std::string cpw3 = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1";
    const std::string cpw4m = "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1";
    const struct {
        std::string fen;
        int depth;
        const char* total;  // null: no known total
    } cases[] = {
        {start, 1, "20"},
        {start, 3, "8902"},
        {start, 12, "62854969236701747"},
        {start, 13, nullptr},
        {start, 0, nullptr},
        {start + " ", 3, nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 2", 3, nullptr},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 3, nullptr},
        {cpw2, 6, "8031647685"},
        {cpw2, 7, nullptr},
        {cpw2 + " 0 1", 2, nullptr},
        {cpw3, 8, "3009794393"},
        {cpw3, 9, nullptr},
        {cpw4m, 1, "6"},
        {"8/8/8/8/8/8/8/K6k w - - 0 1", 1, nullptr},
    };
    for (const auto& c : cases) {
        const char* total = FindKnownTotal(c.fen, c.depth);
        // A null expectation compares the pointer itself, since there is no string to compare.
        if (c.total == nullptr) {
            EXPECT_EQ(total, nullptr) << "'" << c.fen << "' depth " << c.depth;
        } else {
            // ASSERT before EXPECT_STREQ, so a null result stops this test instead of being
            // compared as a string.
            ASSERT_NE(total, nullptr) << "'" << c.fen << "' depth " << c.depth;
            EXPECT_STREQ(total, c.total) << "'" << c.fen << "' depth " << c.depth;
        }
    }
}

std::string Grid(const BoardArray0x88& board) {
    // BoardToGrid fills exactly 64 characters with no terminator, hence the explicit length in the
    // string below.
    char grid[64];
    BoardToGrid(grid, board);
    return std::string(grid, 64);
}

// Squares are 0x88 indices rank*16+file with rank 0 as rank 1, pieces are type<<2 | colour, and
// the grid runs rank 8 first, files a to h, '.' for empty, upper case for White; e1 is index 4,
// the fifth character of the last row.
TEST(BoardToGrid, PiecesByCodeRankEightFirst) {
    BoardArray0x88 board{};
    board.board[0 * 16 + 4] = King << 2 | kColorWhite;    // e1
    board.board[7 * 16 + 3] = Queen << 2 | kColorBlack;   // d8
    board.board[1 * 16 + 0] = Pawn << 2 | kColorWhite;    // a2
    board.board[6 * 16 + 7] = Pawn << 2 | kColorBlack;    // h7
    board.board[3 * 16 + 2] = Knight << 2 | kColorBlack;  // c4
    board.board[4 * 16 + 5] = Bishop << 2 | kColorWhite;  // f5
    board.board[0 * 16 + 7] = Rook << 2 | kColorWhite;    // h1
    board.board[7 * 16 + 4] = King << 2 | kColorBlack;    // e8
    // Sets a game-state slot of the board array, which must leave every grid character unchanged.
    board.board[BoardState::kSideToMove] = 1;              // game state is not a square
    EXPECT_EQ(Grid(board),
              "...qk..."
              ".......p"
              "........"
              ".....B.."
              "..n....."
              "........"
              "P......."
              "....K..R");
}

// The expected grid is the FEN placement with each digit expanded to that many dots and the
// slashes dropped.
TEST(BoardToGrid, PositionsReadFromFen) {
    const struct {
        const char* fen;
        const char* grid;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "rnbqkbnrpppppppp................................PPPPPPPPRNBQKBNR"},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
         "r...k..rPppp.ppp.b...nbNnP......BBP.P...q....N..Pp.P..PPR..Q.RK."},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
         "..........p........p....KP.....r.R...p.k............P.P........."},
    };
    for (const auto& c : cases) {
        BoardArray0x88 board{};
        FenToBoardArray(c.fen, board);
        EXPECT_EQ(Grid(board), c.grid) << c.fen;
    }
}

std::string PrintedBoard(const char* fen) {
    BoardArray0x88 board{};
    FenToBoardArray(fen, board);
    // Capture must start before the print; GetCapturedStdout ends it and returns everything
    // written in between.
    testing::internal::CaptureStdout();
    PrintBoardPosition(board);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintBoardPosition, StartPosition) {
    // Layout: a blank line, the header, eight rank rows as in the grid, a blank line, the
    // game-state header, the side to move, then the castling header and one line per right in the
    // order white king side, white queen side, black king side, black queen side.
    EXPECT_EQ(PrintedBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
              "\nBoard Position: \n"
              "rnbqkbnr\n"
              "pppppppp\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"
              "PPPPPPPP\n"
              "RNBQKBNR\n"
              "\nGame State: \n"
              "White to move\n"
              "Allowed Castlings:\n"
              "White King Side castle\n"
              "White Queen Side castle\n"
              "Black King Side castle\n"
              "Black Queen Side castle\n");
}

TEST(PrintBoardPosition, BlackToMoveEnPassantAndSomeCastlings) {
    // The en-passant square e3 prints as file 5, counting a as 1, and its line comes between the
    // side to move and the castling header; with rights Kq only those two lines follow, in the
    // fixed order.
    EXPECT_EQ(PrintedBoard("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b Kq e3 0 3"),
              "\nBoard Position: \n"
              "rnbqkbnr\n"
              "ppp.pppp\n"
              "........\n"
              "........\n"
              "...pP...\n"
              "........\n"
              "PPPP.PPP\n"
              "RNBQKBNR\n"
              "\nGame State: \n"
              "Black to move\n"
              "En passent allowed for file: 5\n"
              "Allowed Castlings:\n"
              "White King Side castle\n"
              "Black Queen Side castle\n");
}

TEST(PrintBoardPosition, NoCastlingNoEnPassant) {
    // With no rights the castling header is still printed with nothing after it, and without an
    // en-passant square that line is absent.
    EXPECT_EQ(PrintedBoard("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"),
              "\nBoard Position: \n"
              "........\n"
              "..p.....\n"
              "...p....\n"
              "KP.....r\n"
              ".R...p.k\n"
              "........\n"
              "....P.P.\n"
              "........\n"
              "\nGame State: \n"
              "White to move\n"
              "Allowed Castlings:\n");
}

TEST(PrintBoardPosition, EnPassantOnFileAAndH) {
    // The files at both ends, a6 as 1 and h3 as 8, confirm the numbering starts at 1; find
    // compares only this part of the output.
    const std::string a = PrintedBoard("4k3/8/8/pP6/8/8/8/4K3 w - a6 0 2");
    EXPECT_NE(a.find("White to move\nEn passent allowed for file: 1\nAllowed Castlings:\n"), std::string::npos) << a;
    const std::string h = PrintedBoard("4k3/8/8/8/6Pp/8/8/4K3 b - h3 0 2");
    EXPECT_NE(h.find("Black to move\nEn passent allowed for file: 8\nAllowed Castlings:\n"), std::string::npos) << h;
}

}  // namespace
