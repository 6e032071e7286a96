// Position check on the FEN reader's board.
#include "core/position_check.h"

namespace {

constexpr uint8 kNoPiece = 0;

// Piece code on square sq (a1 = 0), files a-h only.
uint8 At(const BoardArray0x88& board, int sq) { return board.board[(sq >> 3) * 16 + (sq & 7)]; }

uint8 Code(PieceType type, uint8 colour) { return static_cast<uint8>(type << 2 | colour); }

bool OnBoard(int rank, int file) { return rank >= 0 && rank < 8 && file >= 0 && file < 8; }

// The pieces of `colour` that attack square sq: how many, how many of them are steppers
// (pawns, knights, kings), and the squares of the first two.
struct Attackers {
    int count = 0;
    int steppers = 0;
    int squares[2] = {-1, -1};

    void Add(int sq, bool stepper) {
        if (count < 2) squares[count] = sq;
        ++count;
        if (stepper) ++steppers;
    }
};

Attackers AttackersOf(const BoardArray0x88& board, int sq, uint8 colour) {
    Attackers found;
    const int rank = sq >> 3;
    const int file = sq & 7;
    auto holds = [&](int r, int f, PieceType type) {
        return OnBoard(r, f) && At(board, r * 8 + f) == Code(type, colour);
    };

    // A white pawn attacks diagonally towards rank 8, a black one towards rank 1.
    const int pawnRank = colour == kColorWhite ? rank - 1 : rank + 1;
    for (int f : {file - 1, file + 1}) {
        if (holds(pawnRank, f, Pawn)) found.Add(pawnRank * 8 + f, true);
    }

    static const int kKnight[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    for (const auto& d : kKnight) {
        if (holds(rank + d[0], file + d[1], Knight)) found.Add((rank + d[0]) * 8 + file + d[1], true);
    }

    // Eight rays: the first four straight, the last four diagonal. The first piece on a ray
    // attacks along it when it is a king one step away or a slider of the ray's kind.
    static const int kRay[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (int ray = 0; ray < 8; ++ray) {
        const PieceType slider = ray < 4 ? Rook : Bishop;
        for (int step = 1;; ++step) {
            const int r = rank + kRay[ray][0] * step;
            const int f = file + kRay[ray][1] * step;
            if (!OnBoard(r, f)) break;
            const uint8 code = At(board, r * 8 + f);
            if (code == kNoPiece) continue;
            if (code == Code(slider, colour) || code == Code(Queen, colour)) found.Add(r * 8 + f, false);
            if (step == 1 && code == Code(King, colour)) found.Add(r * 8 + f, true);
            break;
        }
    }
    return found;
}

bool Attacked(const BoardArray0x88& board, int sq, uint8 colour) { return AttackersOf(board, sq, colour).count > 0; }

// True when the three squares lie on one rank, file or diagonal.
bool OnOneLine(int a, int b, int c) {
    auto same = [&](auto key) { return key(a) == key(b) && key(b) == key(c); };
    return same([](int s) { return s >> 3; }) || same([](int s) { return s & 7; }) ||
           same([](int s) { return (s >> 3) - (s & 7); }) || same([](int s) { return (s >> 3) + (s & 7); });
}

// The side's own counts by piece kind; bishops by the colour of their square.
struct Material {
    int all = 0;
    int kings = 0;
    int pawns = 0;
    int knights = 0;
    int lightBishops = 0;
    int darkBishops = 0;
    int rooks = 0;
    int queens = 0;
    int kingSquare = -1;
};

Material Count(const BoardArray0x88& board, uint8 colour) {
    Material m;
    for (int sq = 0; sq < 64; ++sq) {
        const uint8 code = At(board, sq);
        if (code == kNoPiece || (code & 3) != colour) continue;
        ++m.all;
        switch (code >> 2) {
            case Pawn: ++m.pawns; break;
            case Knight: ++m.knights; break;
            case Bishop: ((sq >> 3) + (sq & 7)) % 2 == 0 ? ++m.darkBishops : ++m.lightBishops; break;
            case Rook: ++m.rooks; break;
            case Queen: ++m.queens; break;
            case King: ++m.kings; m.kingSquare = sq; break;
            default: break;
        }
    }
    return m;
}

int Beyond(int count, int start) { return count > start ? count - start : 0; }

// Pieces beyond one queen, two rooks, one bishop of each square colour and two knights:
// each needs a promotion, so a pawn of its own that is gone.
bool TooMuchMaterial(const Material& m) {
    const int promoted = Beyond(m.queens, 1) + Beyond(m.rooks, 2) + Beyond(m.lightBishops, 1) +
                         Beyond(m.darkBishops, 1) + Beyond(m.knights, 2);
    return promoted > 8 - m.pawns;
}

}  // namespace

PositionFlaw CheckPosition(const BoardArray0x88& board) {
    const Material white = Count(board, kColorWhite);
    const Material black = Count(board, kColorBlack);

    // Kings.
    if (white.kings == 0) return PositionFlaw::WhiteNoKing;
    if (black.kings == 0) return PositionFlaw::BlackNoKing;
    if (white.kings > 1) return PositionFlaw::WhiteKings;
    if (black.kings > 1) return PositionFlaw::BlackKings;

    // Pawns on the first or last rank.
    for (int file = 0; file < 8; ++file) {
        if ((At(board, file) >> 2) == Pawn || (At(board, 56 + file) >> 2) == Pawn) return PositionFlaw::PawnOnBackRank;
    }

    // Material.
    if (white.all > 16) return PositionFlaw::WhitePieces;
    if (black.all > 16) return PositionFlaw::BlackPieces;
    if (white.pawns > 8) return PositionFlaw::WhitePawns;
    if (black.pawns > 8) return PositionFlaw::BlackPawns;
    if (TooMuchMaterial(white)) return PositionFlaw::WhiteMaterial;
    if (TooMuchMaterial(black)) return PositionFlaw::BlackMaterial;

    // Castling rights: bit 0 king side (rook on file h), bit 1 queen side (rook on file a).
    struct Right {
        int stateByte;
        uint8 bit;
        uint8 colour;
        int kingSquare;
        int rookSquare;
        PositionFlaw flaw;
    };
    static const Right kRights[4] = {
        {BoardState::kWhiteCastle, 1, kColorWhite, 4, 7, PositionFlaw::WhiteKingSideCastle},
        {BoardState::kWhiteCastle, 2, kColorWhite, 4, 0, PositionFlaw::WhiteQueenSideCastle},
        {BoardState::kBlackCastle, 1, kColorBlack, 60, 63, PositionFlaw::BlackKingSideCastle},
        {BoardState::kBlackCastle, 2, kColorBlack, 60, 56, PositionFlaw::BlackQueenSideCastle},
    };
    for (const Right& right : kRights) {
        if (!(board.board[right.stateByte] & right.bit)) continue;
        if (At(board, right.kingSquare) != Code(King, right.colour) ||
            At(board, right.rookSquare) != Code(Rook, right.colour)) {
            return right.flaw;
        }
    }

    // En passant: the side that just moved pushed a pawn two squares through the square
    // behind it on this file, so that pawn stands in front of the square, and the square
    // and the one it came from are empty.
    const bool blackToMove = board.board[BoardState::kSideToMove] != 0;
    const uint8 epFile = board.board[BoardState::kEnPassant];
    const int file = epFile - 1;
    const uint8 opponent = blackToMove ? kColorWhite : kColorBlack;  // beside an ep square, the pusher
    const int pawnRank = blackToMove ? 3 : 4;  // rank 4 or 5
    const int startRank = blackToMove ? 1 : 6;  // rank 2 or 7
    const int kingSquare = blackToMove ? black.kingSquare : white.kingSquare;
    if (epFile != 0) {
        if (epFile > 8) return PositionFlaw::EnPassant;
        if (At(board, pawnRank * 8 + file) != Code(Pawn, opponent) ||
            At(board, (pawnRank + startRank) / 2 * 8 + file) != kNoPiece ||
            At(board, startRank * 8 + file) != kNoPiece) {
            return PositionFlaw::EnPassant;
        }
    }

    // The side not to move in check.
    if (blackToMove && Attacked(board, white.kingSquare, kColorBlack)) return PositionFlaw::WhiteInCheck;
    if (!blackToMove && Attacked(board, black.kingSquare, kColorWhite)) return PositionFlaw::BlackInCheck;

    // With an en-passant square, the position before the double push (the pawn back on its
    // start square) had the pusher to move, so the side to move now was not in check there. A
    // check now came from the push: the pushed pawn's, or one it uncovered through its start
    // square. The generator relies on it: it takes en passant in check only to remove the
    // checker, and it tests the captured pawn's square for an uncovered check only along the
    // rank: a check along a diagonal through that square would have stood before the push,
    // and on the file the capturing pawn lands between.
    if (epFile != 0) {
        BoardArray0x88 before = board;
        before.board[pawnRank * 16 + file] = kNoPiece;
        before.board[startRank * 16 + file] = Code(Pawn, opponent);
        if (Attacked(before, kingSquare, opponent)) return PositionFlaw::CheckBeforePush;
    }

    // Checks that no single move gives. A move checks with the piece it moved and with the
    // sliders it uncovers; no move uncovers a stepper (pawn, knight, king). So at most two
    // checkers, at most one of them a stepper, and never two on one line through the king.
    // Beside an en-passant square the rule above has already left at most one checker: a
    // pawn's double push cannot both check and uncover a check.
    const Attackers checkers = AttackersOf(board, kingSquare, opponent);
    if (checkers.count > 2) return PositionFlaw::TooManyCheckers;
    if (checkers.count == 2 && OnOneLine(checkers.squares[0], checkers.squares[1], kingSquare)) {
        return PositionFlaw::CheckersInLine;
    }
    if (checkers.steppers > 1) return PositionFlaw::StepperCheckers;
    return PositionFlaw::None;
}

const char* PositionFlawText(PositionFlaw flaw) {
    switch (flaw) {
        case PositionFlaw::None: return "";
        case PositionFlaw::WhiteNoKing: return "white has no king";
        case PositionFlaw::BlackNoKing: return "black has no king";
        case PositionFlaw::WhiteKings: return "white has more than one king";
        case PositionFlaw::BlackKings: return "black has more than one king";
        case PositionFlaw::PawnOnBackRank: return "a pawn stands on the first or last rank";
        case PositionFlaw::WhitePieces: return "white has more than 16 pieces";
        case PositionFlaw::BlackPieces: return "black has more than 16 pieces";
        case PositionFlaw::WhitePawns: return "white has more than 8 pawns";
        case PositionFlaw::BlackPawns: return "black has more than 8 pawns";
        case PositionFlaw::WhiteMaterial: return "white has more promoted pieces than missing pawns";
        case PositionFlaw::BlackMaterial: return "black has more promoted pieces than missing pawns";
        case PositionFlaw::WhiteKingSideCastle: return "white king side castling right without king on e1 and rook on h1";
        case PositionFlaw::WhiteQueenSideCastle: return "white queen side castling right without king on e1 and rook on a1";
        case PositionFlaw::BlackKingSideCastle: return "black king side castling right without king on e8 and rook on h8";
        case PositionFlaw::BlackQueenSideCastle: return "black queen side castling right without king on e8 and rook on a8";
        case PositionFlaw::EnPassant: return "no double push could have made the en-passant square";
        case PositionFlaw::WhiteInCheck: return "white is in check with black to move";
        case PositionFlaw::BlackInCheck: return "black is in check with white to move";
        case PositionFlaw::CheckBeforePush:
            return "the side to move was in check before the double push that the en-passant square names";
        case PositionFlaw::TooManyCheckers: return "the side to move is in check by more than two pieces";
        case PositionFlaw::CheckersInLine: return "the side to move is in check by two pieces on one line through its king";
        case PositionFlaw::StepperCheckers: return "the side to move is in check by more than one pawn or knight";
    }
    return "unknown flaw";
}
