// The built-in verification suites, the known-total lookup and the board printout.
#include "app/run_modes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

// clang-format off
const VerifySuite kVerifySuites[kVerifySuiteCount] = {
    {"start", "Start Position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 12,
     {"20", "400", "8902", "197281", "4865609", "119060324", "3195901860", "84998978956", "2439530234167",
      "69352859712417", "2097651003696806", "62854969236701747"}},
    {"cpw2", "CPW Position 2 / Dunmaple", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 6,
     {"48", "2039", "97862", "4085603", "193690690", "8031647685"}},
    {"cpw3", "CPW Position 3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 8,
     {"14", "191", "2812", "43238", "674624", "11030083", "178633661", "3009794393"}},
    {"cpw4", "CPW Position 4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 6,
     {"6", "264", "9467", "422333", "15833292", "706045033"}},
    {"cpw4m", "CPW Position 4 Mirrored", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 6,
     {"6", "264", "9467", "422333", "15833292", "706045033"}},
    {"cpw5", "CPW Position 5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5,
     {"44", "1486", "62379", "2103487", "89941194"}},
    {"cpw6", "CPW Position 6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 9,
     {"46", "2079", "89890", "3894594", "164075551", "6923051137", "287188994746", "11923589843526",
      "490154852788714"}},
};
// clang-format on

FastpathMetrics gLastRunMetrics{};

void BoardToGrid(char grid[64], const BoardArray0x88& board) {
    // Indexed by code >> 2. An empty square (code 0) is written as a dot without using the table.
    static const char kPieceLetters[] = ".PNBRQK";
    for (int r = 0; r < 8; ++r) {
        for (int f = 0; f < 8; ++f) {
            // Row r of the 0x88 board starts at r * 16, and only its first eight cells are on the
            // board. Writing it to grid row 7 - r puts rank 8 first.
            const uint8 code = board.board[r * 16 + f];
            char c = '.';
            if (code != 0) {
                c = kPieceLetters[code >> 2];
                // In ASCII, adding 32 turns the capital letter into the small one, so black pieces
                // print in small letters.
                if (code & kColorBlack) c = static_cast<char>(c + 32);
            }
            grid[(7 - r) * 8 + f] = c;
        }
    }
}

uint64 ParseExpectedTotal(const char* text) {
    char* end = nullptr;
    // Any character left after the decimal number, as in "12x", throws an error that names the
    // text.
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0') {
        throw std::runtime_error(std::string("invalid expected perft total: ") + text);
    }
    return value;
}

bool SuiteSelected(const VerifySuite& suite, const std::string& selector) {
    // An empty selector or "all" matches every row. Otherwise the selector must equal the id or
    // the full title exactly, case included.
    return selector.empty() || selector == "all" || selector == suite.id || selector == suite.title;
}

const char* FindKnownTotal(const std::string& fen, int32 depth) {
    for (const VerifySuite& suite : kVerifySuites) {
        // An exact text comparison: the same position written with other spacing or other move
        // counters finds no total. The first matching row wins, and the two rows of position 4
        // differ in their FENs.
        if (fen != suite.fen) continue;
        // A depth outside 1 to max_depth gives null rather than reading an unfilled slot.
        if (depth < 1 || depth > suite.max_depth) return nullptr;
        return suite.expected[depth - 1];
    }
    return nullptr;
}

void PrintBoardPosition(const BoardArray0x88& board) {
    char grid[64];
    BoardToGrid(grid, board);
    std::printf("\nBoard Position: \n");
    for (int row = 0; row < 8; ++row) {
        for (int file = 0; file < 8; ++file) std::printf("%c", grid[row * 8 + file]);
        std::printf("\n");
    }

    // The game state is read from the same byte array as the squares, at the indices BoardState
    // names.
    const uint8* state = board.board;
    std::printf("\nGame State: \n");
    std::printf(state[BoardState::kSideToMove] ? "Black to move\n" : "White to move\n");
    // The stored value is printed as a number, not as a file letter.
    if (state[BoardState::kEnPassant]) {
        std::printf("En passent allowed for file: %d\n", state[BoardState::kEnPassant]);
    }
    std::printf("Allowed Castlings:\n");
    // In each castle byte, bit value 1 is the king side and bit value 2 the queen side.
    if (state[BoardState::kWhiteCastle] & 1) std::printf("White King Side castle\n");
    if (state[BoardState::kWhiteCastle] & 2) std::printf("White Queen Side castle\n");
    if (state[BoardState::kBlackCastle] & 1) std::printf("Black King Side castle\n");
    if (state[BoardState::kBlackCastle] & 2) std::printf("Black Queen Side castle\n");
}
