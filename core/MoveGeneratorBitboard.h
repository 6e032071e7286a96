// Bitboard move generator: attack queries, legal move generation and counting, make-move
// with the incremental 128-bit key, the key from scratch, and the host child generator.
//
// Written once for host and device and always expanded inline. The implementation lives in
// MoveGeneratorCore<Tables>, over one table set (core/table_access.h); MoveGeneratorBitboard
// is what callers use: its entry points pick the table set once per call.
//
// Contract the frontier expansion rests on: for every position, countMoves<side> returns
// exactly the number of moves generateMoves<side> writes, generation writes them in one
// fixed order, and generateChildPositions<side> writes one child per generated move.
#pragma once

#include "core/chess.h"
#include "core/table_access.h"

// Capacity of a move list and of a child array. The generator does not test it, so it must
// hold every position the generator is given, not only those a game reaches (at most 218
// legal moves). The position check (core/position_check.h) admits a side one king, at most
// one queen, two rooks, one bishop of each square colour and two knights, and beyond those
// one piece per missing pawn: its king, its starting pieces and eight slots that are each a
// pawn or a promoted piece. A king has at most 8 steps and 2 castlings, a queen 27 moves, a
// rook 14, a bishop 13, a knight 8, a pawn 12 (three targets, four promotions each) and a
// slot at most a queen's 27: 10 + 27 + 2 * 14 + 2 * 13 + 2 * 8 + 8 * 27 = 323. Legal moves
// keep those limits (a capture removes, a promotion turns one pawn into one piece, no king
// is captured), so every node below a checked root fits.
constexpr uint32 kMaxMoves = 10 + 27 + 2 * 14 + 2 * 13 + 2 * 8 + 8 * 27;
static_assert(kMaxMoves == 323, "move-list capacity");

// ---------------------------------------------------------------------------------------
// Bit functions
// ---------------------------------------------------------------------------------------

// Number of squares in x.
CUDA_CALLABLE uint32 popCount(uint64 x) {
#ifdef __CUDA_ARCH__
    return static_cast<uint32>(__popcll(x));
#else
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32>((x * 0x0101010101010101ull) >> 56);
#endif
}

// Index of the lowest square of a non-empty x.
CUDA_CALLABLE uint8 bitScan(uint64 x) {
#ifdef __CUDA_ARCH__
    return static_cast<uint8>(63 - __clzll(x & (0 - x)));
#else
    return static_cast<uint8>(__builtin_ctzll(x));
#endif
}

// ---------------------------------------------------------------------------------------
// Board constants
// ---------------------------------------------------------------------------------------

namespace BitboardMasks {
constexpr uint64 kNotA = 0xFEFEFEFEFEFEFEFEull;
constexpr uint64 kNotH = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64 kNotAB = 0xFCFCFCFCFCFCFCFCull;
constexpr uint64 kNotGH = 0x3F3F3F3F3F3F3F3Full;
constexpr uint64 kPromotionRanks = 0xFF000000000000FFull;  // ranks 1 and 8
constexpr uint64 kRookCorners = 0x8100000000000081ull;     // a1, h1, a8, h8
constexpr uint64 kEnPassantBits = 0xF0ull;                 // pawn word bits 4-7
constexpr uint64 kSideToMoveBit = 0x8000000000000000ull;   // pawn word bit 63
}  // namespace BitboardMasks

// Side-dependent constants of the generator (0 white, 1 black).
template <uint8 side>
struct SideConstants {
    static_assert(side == 0 || side == 1, "side to move is 0 (white) or 1 (black)");
    static constexpr uint64 kDoublePushRank = side == 0 ? 0x00000000FF000000ull : 0x000000FF00000000ull;
    static constexpr uint64 kKingSideRight = side == 0 ? 0x1ull : 0x4ull;   // pawn word bit
    static constexpr uint64 kQueenSideRight = side == 0 ? 0x2ull : 0x8ull;  // pawn word bit
    static constexpr uint64 kOwnRights = kKingSideRight | kQueenSideRight;
    static constexpr uint64 kKingSideClear = side == 0 ? 0x0000000000000060ull : 0x6000000000000000ull;
    static constexpr uint64 kQueenSideEmpty = side == 0 ? 0x000000000000000Eull : 0x0E00000000000000ull;
    static constexpr uint64 kQueenSideSafe = side == 0 ? 0x000000000000000Cull : 0x0C00000000000000ull;
    static constexpr uint8 kKingFrom = side == 0 ? 4 : 60;
    static constexpr uint8 kKingSideTo = side == 0 ? 6 : 62;
    static constexpr uint8 kQueenSideTo = side == 0 ? 2 : 58;
    static constexpr uint64 kKingSideRookMove = side == 0 ? 0x00000000000000A0ull : 0xA000000000000000ull;   // h, f
    static constexpr uint64 kQueenSideRookMove = side == 0 ? 0x0000000000000009ull : 0x0900000000000000ull;  // a, d
    static constexpr uint32 kKingSideRookFrom = side == 0 ? 7 : 63;
    static constexpr uint32 kKingSideRookTo = side == 0 ? 5 : 61;
    static constexpr uint32 kQueenSideRookFrom = side == 0 ? 0 : 56;
    static constexpr uint32 kQueenSideRookTo = side == 0 ? 3 : 59;
};

// Zobrist index layout: pieces colour * 384 + (type - 1) * 64 + square, castling rights
// 768 + bit, en-passant file 771 + (file + 1), white to move 780.
constexpr uint32 kZobristRightsBase = 768;
constexpr uint32 kZobristEnPassantBase = 771;
constexpr uint32 kZobristWhiteToMove = 780;

// Flag bit of every promotion (8-15).
constexpr uint8 kPromotionFlagBit = 8;

// Pair index of a piece of `colour` (0 white, 1 black) and PieceType `type` on `square`.
CUDA_CALLABLE uint32 zobristPieceIndex(uint32 colour, uint32 type, uint32 square) {
    return colour * 384 + (type - 1) * 64 + square;
}

// ---------------------------------------------------------------------------------------
// The generator over one table set
// ---------------------------------------------------------------------------------------

// The generator's reads of its table set, as host-device calls. MoveGeneratorCore<HostTables>
// serves host code only (CPU perft, child positions), yet nvcc checks its host-device members
// as if device code could reach the host-only readers of HostTables. The check is silenced for
// these forwarders alone and stays on for every other call of the device code.
#if defined(__CUDACC__)
#pragma nv_diagnostic push
#pragma nv_diag_suppress 20011
#pragma nv_diag_suppress 20014
#endif
template <typename Set>
struct TableReads {
    static CUDA_CALLABLE uint64 sqsInBetweenLUT(uint8 a, uint8 b) { return Set::sqsInBetweenLUT(a, b); }
    static CUDA_CALLABLE uint64 sqsInLineLUT(uint8 a, uint8 b) { return Set::sqsInLineLUT(a, b); }
    static CUDA_CALLABLE uint64 sqKnightAttacks(uint8 s) { return Set::sqKnightAttacks(s); }
    static CUDA_CALLABLE uint64 sqKingAttacks(uint8 s) { return Set::sqKingAttacks(s); }
    static CUDA_CALLABLE uint64 sqRookAttacks(uint8 s) { return Set::sqRookAttacks(s); }
    static CUDA_CALLABLE uint64 sqBishopAttacks(uint8 s) { return Set::sqBishopAttacks(s); }
    static CUDA_CALLABLE uint64 sqRookAttacksMasked(uint8 s) { return Set::sqRookAttacksMasked(s); }
    static CUDA_CALLABLE uint64 sqBishopAttacksMasked(uint8 s) { return Set::sqBishopAttacksMasked(s); }
    static CUDA_CALLABLE uint64 sq_fancy_magic_lookup_table(int32 slot) { return Set::sq_fancy_magic_lookup_table(slot); }
    static CUDA_CALLABLE FancyMagicEntry sq_rook_magics_fancy(int32 s) { return Set::sq_rook_magics_fancy(s); }
    static CUDA_CALLABLE FancyMagicEntry sq_bishop_magics_fancy(int32 s) { return Set::sq_bishop_magics_fancy(s); }
    static CUDA_CALLABLE HashKey128b zobristPair(uint32 i) { return Set::zobristPair(i); }
};
#if defined(__CUDACC__)
#pragma nv_diagnostic pop
#endif

template <typename TableSet>
struct MoveGeneratorCore {
    using Tables = TableReads<TableSet>;

    // ---- Set helpers -----------------------------------------------------------------

    // Lowest square of x as a board; 0 for an empty x.
    static CUDA_CALLABLE uint64 getOne(uint64 x) { return x & (0 - x); }

    // True when x holds two or more squares.
    static CUDA_CALLABLE bool isMultiple(uint64 x) { return (x & (x - 1)) != 0; }

    // True when x holds one square or none.
    static CUDA_CALLABLE bool isSingular(uint64 x) { return (x & (x - 1)) == 0; }

    // ---- Table readers ---------------------------------------------------------------

    // Squares strictly between a and b on a shared line, else 0.
    static CUDA_CALLABLE uint64 sqsInBetween(uint8 a, uint8 b) { return Tables::sqsInBetweenLUT(a, b); }

    // The whole line through a and b (the file of a for a == b), else 0.
    static CUDA_CALLABLE uint64 sqsInLine(uint8 a, uint8 b) { return Tables::sqsInLineLUT(a, b); }

    // ---- One-step shifts -------------------------------------------------------------

    static CUDA_CALLABLE uint64 northOne(uint64 x) { return x << 8; }
    static CUDA_CALLABLE uint64 southOne(uint64 x) { return x >> 8; }
    static CUDA_CALLABLE uint64 eastOne(uint64 x) { return (x << 1) & BitboardMasks::kNotA; }
    static CUDA_CALLABLE uint64 westOne(uint64 x) { return (x >> 1) & BitboardMasks::kNotH; }
    static CUDA_CALLABLE uint64 northEastOne(uint64 x) { return (x << 9) & BitboardMasks::kNotA; }
    static CUDA_CALLABLE uint64 northWestOne(uint64 x) { return (x << 7) & BitboardMasks::kNotH; }
    static CUDA_CALLABLE uint64 southEastOne(uint64 x) { return (x >> 7) & BitboardMasks::kNotA; }
    static CUDA_CALLABLE uint64 southWestOne(uint64 x) { return (x >> 9) & BitboardMasks::kNotH; }

    // Pawn pushes and captures of `side`, toward rank 8 for white and rank 1 for black.
    template <uint8 side>
    static CUDA_CALLABLE uint64 pawnForward(uint64 x) {
        if constexpr (side == 0) return northOne(x);
        else return southOne(x);
    }
    template <uint8 side>
    static CUDA_CALLABLE uint64 pawnCaptureTowardA(uint64 x) {
        if constexpr (side == 0) return northWestOne(x);
        else return southWestOne(x);
    }
    template <uint8 side>
    static CUDA_CALLABLE uint64 pawnCaptureTowardH(uint64 x) {
        if constexpr (side == 0) return northEastOne(x);
        else return southEastOne(x);
    }

    // ---- Slider attacks --------------------------------------------------------------

    // Attack set of the rook on the one square of `rook` over `occupancy`.
    static CUDA_CALLABLE uint64 rookAttacks(uint64 rook, uint64 occupancy) {
        return rookAttacksFrom(bitScan(rook), occupancy);
    }

    // Attack set of a rook on square `s` over `occupancy`.
    static CUDA_CALLABLE uint64 rookAttacksFrom(uint8 s, uint64 occupancy) {
        const uint64 occ = occupancy & Tables::sqRookAttacksMasked(s);
        const FancyMagicEntry e = Tables::sq_rook_magics_fancy(s);
        const int32 slot = e.position + static_cast<int32>((occ * e.magic) >> (64 - kRookIndexBits));
        return Tables::sq_fancy_magic_lookup_table(slot);
    }

    // Attack set of the bishop on the one square of `bishop` over `occupancy`.
    static CUDA_CALLABLE uint64 bishopAttacks(uint64 bishop, uint64 occupancy) {
        return bishopAttacksFrom(bitScan(bishop), occupancy);
    }

    // Attack set of a bishop on square `s` over `occupancy`.
    static CUDA_CALLABLE uint64 bishopAttacksFrom(uint8 s, uint64 occupancy) {
        const uint64 occ = occupancy & Tables::sqBishopAttacksMasked(s);
        const FancyMagicEntry e = Tables::sq_bishop_magics_fancy(s);
        const int32 slot = e.position + static_cast<int32>((occ * e.magic) >> (64 - kBishopIndexBits));
        return Tables::sq_fancy_magic_lookup_table(slot);
    }

    // Union of the attack sets of every rook in `rooks`.
    static CUDA_CALLABLE uint64 multiRookAttacks(uint64 rooks, uint64 occupancy) {
        uint64 attacks = 0;
        for (; rooks; rooks &= rooks - 1) attacks |= rookAttacksFrom(bitScan(rooks), occupancy);
        return attacks;
    }

    // Union of the attack sets of every bishop in `bishops`.
    static CUDA_CALLABLE uint64 multiBishopAttacks(uint64 bishops, uint64 occupancy) {
        uint64 attacks = 0;
        for (; bishops; bishops &= bishops - 1) attacks |= bishopAttacksFrom(bitScan(bishops), occupancy);
        return attacks;
    }

    // ---- Set-wise attacks ------------------------------------------------------------

    // Union of the neighbours of every king in `kings`.
    static CUDA_CALLABLE uint64 kingAttacks(uint64 kings) {
        const uint64 sideways = eastOne(kings) | westOne(kings);
        const uint64 row = kings | sideways;
        return sideways | northOne(row) | southOne(row);
    }

    // Union of the knight targets of every knight in `knights`.
    static CUDA_CALLABLE uint64 knightAttacks(uint64 knights) {
        const uint64 l1 = (knights >> 1) & BitboardMasks::kNotH;
        const uint64 l2 = (knights >> 2) & BitboardMasks::kNotGH;
        const uint64 r1 = (knights << 1) & BitboardMasks::kNotA;
        const uint64 r2 = (knights << 2) & BitboardMasks::kNotAB;
        const uint64 h1 = l1 | r1;
        const uint64 h2 = l2 | r2;
        return (h1 << 16) | (h1 >> 16) | (h2 << 8) | (h2 >> 8);
    }

    // Squares east of each generator along its rank, through `empty`, up to the first
    // square that is not empty (included) or file h.
    static CUDA_CALLABLE uint64 eastAttacks(uint64 gen, uint64 empty) {
        uint64 pro = empty & BitboardMasks::kNotA;
        gen |= pro & (gen << 1);
        pro &= pro << 1;
        gen |= pro & (gen << 2);
        pro &= pro << 2;
        gen |= pro & (gen << 3);
        return (gen << 1) & BitboardMasks::kNotA;
    }

    // Mirror of eastAttacks: squares west of each generator along its rank.
    static CUDA_CALLABLE uint64 westAttacks(uint64 gen, uint64 empty) {
        uint64 pro = empty & BitboardMasks::kNotH;
        gen |= pro & (gen >> 1);
        pro &= pro >> 1;
        gen |= pro & (gen >> 2);
        pro &= pro >> 2;
        gen |= pro & (gen >> 3);
        return (gen >> 1) & BitboardMasks::kNotH;
    }

    // ---- Pins and attacked squares ---------------------------------------------------

    // Every piece (of either colour) that stands alone between the king on `kingSquare`
    // and an enemy slider that moves along that line.
    static CUDA_CALLABLE uint64 findPinnedPieces(uint8 kingSquare, uint64 enemyBishops, uint64 enemyRooks,
                                                 uint64 allPieces) {
        uint64 attackers = (Tables::sqBishopAttacks(kingSquare) & enemyBishops) |
                           (Tables::sqRookAttacks(kingSquare) & enemyRooks);
        uint64 pinned = 0;
        while (attackers) {
            const uint64 attacker = getOne(attackers);
            const uint64 between = sqsInBetween(bitScan(attacker), kingSquare) & allPieces;
            if (isSingular(between)) pinned |= between;
            attackers ^= attacker;
        }
        return pinned;
    }

    // Every square the enemy (colour `enemyColor`) attacks, with the mover's king lifted
    // from the occupancy so that squares behind it on a line of attack count as attacked.
    static CUDA_CALLABLE uint64 findAttackedSquares(uint64 emptySquares, uint64 enemyBishops, uint64 enemyRooks,
                                                    uint64 enemyPawns, uint64 enemyKnights, uint64 enemyKing,
                                                    uint64 myKing, uint8 enemyColor) {
        const uint64 occupancy = ~(emptySquares | myKing);
        uint64 attacked;
        if (enemyColor == 0) {
            attacked = northEastOne(enemyPawns) | northWestOne(enemyPawns);
        } else {
            attacked = southEastOne(enemyPawns) | southWestOne(enemyPawns);
        }
        attacked |= knightAttacks(enemyKnights);
        attacked |= kingAttacks(enemyKing);
        attacked |= multiBishopAttacks(enemyBishops, occupancy);
        attacked |= multiRookAttacks(enemyRooks, occupancy);
        return attacked;
    }

    // ---- Common start ----------------------------------------------------------------

    // The sets every generator and counter derives once per position.
    struct BoardSets {
        uint64 pawns;  // pawn squares of both colours
        uint64 all;
        uint64 own;
        uint64 enemy;
        uint64 ownKing;
        uint8 kingSquare;
        uint64 enemyBishops;
        uint64 enemyRooks;
        uint64 pinned;
        uint64 attacked;
    };

    // Fills the derived sets, the pinned pieces and the attacked squares of `side`.
    template <uint8 side>
    static CUDA_CALLABLE void computeBoardSets(const HexaBitBoardPosition* pos, BoardSets& s) {
        static_assert(side == 0 || side == 1, "side to move is 0 (white) or 1 (black)");
        s.pawns = pos->pawns & kPawnSquaresMask;
        s.all = s.pawns | pos->knights | pos->bishopQueens | pos->rookQueens | pos->kings;
        if constexpr (side == 0) {
            s.own = pos->whitePieces;
            s.enemy = s.all & ~pos->whitePieces;
        } else {
            s.own = s.all & ~pos->whitePieces;
            s.enemy = pos->whitePieces;
        }
        s.ownKing = pos->kings & s.own;
        s.kingSquare = bitScan(s.ownKing);
        s.enemyBishops = pos->bishopQueens & s.enemy;
        s.enemyRooks = pos->rookQueens & s.enemy;
        s.pinned = findPinnedPieces(s.kingSquare, s.enemyBishops, s.enemyRooks, s.all);
        s.attacked = findAttackedSquares(~s.all, s.enemyBishops, s.enemyRooks, s.pawns & s.enemy,
                                         pos->knights & s.enemy, pos->kings & s.enemy, s.ownKing, 1 - side);
    }

    // Enemy pieces that give check to the own king.
    template <uint8 side>
    static CUDA_CALLABLE uint64 findCheckers(const HexaBitBoardPosition* pos, const BoardSets& s) {
        uint64 pawnCheckers;
        if constexpr (side == 0) {
            pawnCheckers = northEastOne(s.ownKing) | northWestOne(s.ownKing);
        } else {
            pawnCheckers = southEastOne(s.ownKing) | southWestOne(s.ownKing);
        }
        return (pawnCheckers & s.enemy & s.pawns) |
               (((knightAttacks(s.ownKing) & pos->knights) | (bishopAttacksFrom(s.kingSquare, s.all) & pos->bishopQueens) |
                 (rookAttacksFrom(s.kingSquare, s.all) & pos->rookQueens)) &
                s.enemy);
    }

    // True when the en-passant capture by the unpinned `pawn` would leave the own king on
    // the rank of both pawns open to an enemy rook or queen.
    static CUDA_CALLABLE bool enPassantExposesRank(const BoardSets& s, uint64 pawn, uint64 captured) {
        const uint64 propagation = ~s.all | captured | pawn;
        return ((eastAttacks(s.enemyRooks, propagation) | westAttacks(s.enemyRooks, propagation)) & s.ownKing) != 0;
    }

    // ---- Move list writers -----------------------------------------------------------

    // Appends CMove(from, to, flags) at the cursor and counts it.
    static CUDA_CALLABLE void addCompactMove(uint32* moveCount, CMove** cursor, uint8 from, uint8 to, uint8 flags) {
        **cursor = CMove(from, to, flags);
        ++*cursor;
        ++*moveCount;
    }

    // Appends the pawn move to the square of dst: the four promotions (knight, bishop,
    // queen, rook) when dst is on rank 1 or 8, else one move with `flags`.
    static CUDA_CALLABLE void addCompactPawnMoves(uint32* moveCount, CMove** cursor, uint8 from, uint64 dst,
                                                  uint8 flags) {
        const uint8 to = bitScan(dst);
        if (dst & BitboardMasks::kPromotionRanks) {
            addCompactMove(moveCount, cursor, from, to, flags | CMoveFlag::PromoteKnight);
            addCompactMove(moveCount, cursor, from, to, flags | CMoveFlag::PromoteBishop);
            addCompactMove(moveCount, cursor, from, to, flags | CMoveFlag::PromoteQueen);
            addCompactMove(moveCount, cursor, from, to, flags | CMoveFlag::PromoteRook);
        } else {
            addCompactMove(moveCount, cursor, from, to, flags);
        }
    }

    // ---- Generation steps ------------------------------------------------------------
    //
    // Each step walks its origins lowest square first and, per origin, its destinations
    // lowest first, and hands every legal move to the sink. Two sinks exist: MoveListSink
    // writes CMoves (generateMoves), ChildSink writes child positions
    // (generateChildPositions). What each step hands over is the same for both.

    // Moving piece kinds a sink is told about.
    enum class Mover { King, Knight, DiagonalSlider, StraightSlider };

    // King steps onto squares neither own nor attacked.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genKingSteps(const BoardSets& s, Sink& sink) {
        uint64 targets = Tables::sqKingAttacks(s.kingSquare) & ~(s.attacked | s.own);
        while (targets) {
            const uint64 dst = getOne(targets);
            sink.template piece<Mover::King>(s.kingSquare, bitScan(dst));
            targets ^= dst;
        }
    }

    // Moves of every piece in `pieces` to the squares of targetsOf(its square) & `allowed`.
    template <Mover kind, typename Sink, typename TargetsFn>
    static CUDA_CALLABLE void genPieceMoves(uint64 pieces, uint64 allowed, Sink& sink, TargetsFn targetsOf) {
        for (; pieces; pieces &= pieces - 1) {
            const uint8 from = bitScan(pieces);
            for (uint64 targets = targetsOf(from) & allowed; targets; targets &= targets - 1) {
                sink.template piece<kind>(from, bitScan(targets));
            }
        }
    }

    // Knights that are not pinned; a pinned knight has no moves.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genKnights(const HexaBitBoardPosition* pos, const BoardSets& s, Sink& sink) {
        genPieceMoves<Mover::Knight>(pos->knights & s.own & ~s.pinned, ~s.own, sink,
                                     [](uint8 from) { return Tables::sqKnightAttacks(from); });
    }

    // Pinned diagonal sliders (along their pin line), then the others.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genDiagonalSliders(const HexaBitBoardPosition* pos, const BoardSets& s, Sink& sink) {
        const uint64 sliders = pos->bishopQueens & s.own;
        const uint64 all = s.all;
        const uint8 k = s.kingSquare;
        genPieceMoves<Mover::DiagonalSlider>(sliders & s.pinned, ~s.own, sink, [all, k](uint8 from) {
            return bishopAttacksFrom(from, all) & sqsInLine(from, k);
        });
        genPieceMoves<Mover::DiagonalSlider>(sliders & ~s.pinned, ~s.own, sink,
                                             [all](uint8 from) { return bishopAttacksFrom(from, all); });
    }

    // Pinned straight sliders (along their pin line), then the others.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genStraightSliders(const HexaBitBoardPosition* pos, const BoardSets& s, Sink& sink) {
        const uint64 sliders = pos->rookQueens & s.own;
        const uint64 all = s.all;
        const uint8 k = s.kingSquare;
        genPieceMoves<Mover::StraightSlider>(sliders & s.pinned, ~s.own, sink, [all, k](uint8 from) {
            return rookAttacksFrom(from, all) & sqsInLine(from, k);
        });
        genPieceMoves<Mover::StraightSlider>(sliders & ~s.pinned, ~s.own, sink,
                                             [all](uint8 from) { return rookAttacksFrom(from, all); });
    }

    // En-passant captures when not in check: a pinned capturer only along its pin line,
    // any other one only when lifting both pawns leaves no rook or queen seeing the king
    // along the rank.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genEnPassant(const HexaBitBoardPosition* pos, const BoardSets& s, Sink& sink) {
        const uint32 ep = pos->enPassant;
        if (!ep) return;
        const uint64 target = enPassantTarget<side>(ep);
        const uint64 captured = enPassantCaptured<side>(target);
        const uint8 to = bitScan(target);
        uint64 candidates = (eastOne(captured) | westOne(captured)) & s.pawns & s.own;
        while (candidates) {
            const uint64 pawn = getOne(candidates);
            const uint8 from = bitScan(pawn);
            const bool legal = (pawn & s.pinned) ? (sqsInLine(from, s.kingSquare) & target) != 0
                                                 : !enPassantExposesRank(s, pawn, captured);
            if (legal) sink.enPassant(from, to);
            candidates ^= pawn;
        }
    }

    // Pinned pawns: the push and double push along a file pin, the capture of the pinner
    // along a diagonal pin.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genPinnedPawns(const BoardSets& s, Sink& sink) {
        uint64 pawns = s.pawns & s.own & s.pinned;
        while (pawns) {
            const uint64 pawn = getOne(pawns);
            const uint8 from = bitScan(pawn);
            const uint64 line = sqsInLine(from, s.kingSquare);
            const uint64 push = pawnForward<side>(pawn) & ~s.all & line;
            if (push) {
                sink.pawnPush(from, bitScan(push));
                const uint64 dbl = pawnForward<side>(push) & ~s.all & SideConstants<side>::kDoublePushRank;
                if (dbl) sink.doublePush(from, bitScan(dbl));
            }
            const uint64 captures = (pawnCaptureTowardA<side>(pawn) | pawnCaptureTowardH<side>(pawn)) & line;
            if (captures & s.enemy) sink.pawnMoves(from, captures, CMoveFlag::Capture);
            pawns ^= pawn;
        }
    }

    // Pawns that are not pinned: push, double push, capture toward a, capture toward h.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genFreePawns(const BoardSets& s, Sink& sink) {
        uint64 pawns = s.pawns & s.own & ~s.pinned;
        while (pawns) {
            const uint64 pawn = getOne(pawns);
            const uint8 from = bitScan(pawn);
            const uint64 push = pawnForward<side>(pawn) & ~s.all;
            if (push) {
                sink.pawnMoves(from, push, CMoveFlag::Quiet);
                const uint64 dbl = pawnForward<side>(push) & ~s.all & SideConstants<side>::kDoublePushRank;
                if (dbl) sink.doublePush(from, bitScan(dbl));
            }
            const uint64 towardA = pawnCaptureTowardA<side>(pawn) & s.enemy;
            if (towardA) sink.pawnMoves(from, towardA, CMoveFlag::Capture);
            const uint64 towardH = pawnCaptureTowardH<side>(pawn) & s.enemy;
            if (towardH) sink.pawnMoves(from, towardH, CMoveFlag::Capture);
            pawns ^= pawn;
        }
    }

    // King-side then queen-side castling; the rights stand for king and rook on their
    // squares, and the king is not in check on this path.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genCastling(const HexaBitBoardPosition* pos, const BoardSets& s, Sink& sink) {
        using C = SideConstants<side>;
        if ((pos->pawns & C::kKingSideRight) && !((s.attacked | s.all) & C::kKingSideClear)) sink.castleKingSide();
        if ((pos->pawns & C::kQueenSideRight) && !(s.all & C::kQueenSideEmpty) && !(s.attacked & C::kQueenSideSafe))
            sink.castleQueenSide();
    }

    // Moves out of check: king steps; in single check also the captures of the checker and
    // the blocks, by pieces that are not pinned.
    template <uint8 side, typename Sink>
    static CUDA_CALLABLE void genOutOfCheck(const HexaBitBoardPosition* pos, const BoardSets& s, Sink& sink) {
        const uint64 checkers = findCheckers<side>(pos, s);

        // King steps
        genKingSteps<side>(s, sink);
        if (isMultiple(checkers)) return;  // double check: only the king moves

        const uint64 safe = sqsInBetween(s.kingSquare, bitScan(checkers)) | checkers;
        const uint64 movers = s.own & ~s.pinned;

        // En passant only removes a checking pawn that has just double-pushed
        uint64 epTarget = 0;
        if (pos->enPassant) {
            const uint64 target = enPassantTarget<side>(pos->enPassant);
            if (enPassantCaptured<side>(target) == checkers) epTarget = target;
        }

        // Pawns: a push onto a safe square, else a double push onto one; capture of the
        // checker; en-passant capture of it
        uint64 pawns = movers & s.pawns;
        while (pawns) {
            const uint64 pawn = getOne(pawns);
            const uint8 from = bitScan(pawn);
            const uint64 push = pawnForward<side>(pawn) & ~s.all;
            if (push) {
                if (push & safe) {
                    sink.pawnMoves(from, push, CMoveFlag::Quiet);
                } else {
                    const uint64 dbl =
                        pawnForward<side>(push) & ~s.all & SideConstants<side>::kDoublePushRank & safe;
                    if (dbl) sink.doublePush(from, bitScan(dbl));
                }
            }
            const uint64 attacks = pawnCaptureTowardA<side>(pawn) | pawnCaptureTowardH<side>(pawn);
            const uint64 capture = attacks & safe & s.enemy;
            if (capture) sink.pawnMoves(from, capture, CMoveFlag::Capture);
            if (attacks & epTarget) sink.enPassant(from, bitScan(epTarget));
            pawns ^= pawn;
        }

        // Pieces: onto safe squares only
        const uint64 all = s.all;
        genPieceMoves<Mover::Knight>(movers & pos->knights, safe, sink,
                                     [](uint8 from) { return Tables::sqKnightAttacks(from); });
        genPieceMoves<Mover::DiagonalSlider>(movers & pos->bishopQueens, safe, sink,
                                             [all](uint8 from) { return bishopAttacksFrom(from, all); });
        genPieceMoves<Mover::StraightSlider>(movers & pos->rookQueens, safe, sink,
                                             [all](uint8 from) { return rookAttacksFrom(from, all); });
    }

    // En-passant target square of `side` for enPassant = file + 1.
    template <uint8 side>
    static CUDA_CALLABLE uint64 enPassantTarget(uint32 ep) {
        if constexpr (side == 0) return 1ull << (40 + ep - 1);
        else return 1ull << (16 + ep - 1);
    }

    // Square of the pawn an en-passant capture onto `target` removes.
    template <uint8 side>
    static CUDA_CALLABLE uint64 enPassantCaptured(uint64 target) {
        if constexpr (side == 0) return target >> 8;
        else return target << 8;
    }

    // ---- Sink: the CMove list --------------------------------------------------------

    // Writes every move handed over as a CMove at the cursor (pawn moves through
    // addCompactPawnMoves, so promotions come out as four moves).
    template <uint8 side>
    struct MoveListSink {
        uint32 count;
        CMove* cursor;

        template <Mover>
        CUDA_CALLABLE void piece(uint8 from, uint8 to) {
            addCompactMove(&count, &cursor, from, to, CMoveFlag::Quiet);
        }
        CUDA_CALLABLE void pawnPush(uint8 from, uint8 to) {
            addCompactMove(&count, &cursor, from, to, CMoveFlag::Quiet);
        }
        CUDA_CALLABLE void pawnMoves(uint8 from, uint64 dst, uint8 flags) {
            addCompactPawnMoves(&count, &cursor, from, dst, flags);
        }
        CUDA_CALLABLE void doublePush(uint8 from, uint8 to) {
            addCompactMove(&count, &cursor, from, to, CMoveFlag::DoublePawnPush);
        }
        CUDA_CALLABLE void enPassant(uint8 from, uint8 to) {
            addCompactMove(&count, &cursor, from, to, CMoveFlag::EnPassantCapture);
        }
        CUDA_CALLABLE void castleKingSide() {
            addCompactMove(&count, &cursor, SideConstants<side>::kKingFrom, SideConstants<side>::kKingSideTo,
                           CMoveFlag::KingSideCastle);
        }
        CUDA_CALLABLE void castleQueenSide() {
            addCompactMove(&count, &cursor, SideConstants<side>::kKingFrom, SideConstants<side>::kQueenSideTo,
                           CMoveFlag::QueenSideCastle);
        }
    };

    // ---- Generation ------------------------------------------------------------------

    // Writes the legal moves of `side` into moves[0 .. n-1] in generation order; returns n.
    template <uint8 side>
    static CUDA_CALLABLE uint32 generateMoves(const HexaBitBoardPosition* pos, CMove* moves) {
        static_assert(side == 0 || side == 1, "side to move is 0 (white) or 1 (black)");
        BoardSets s;
        computeBoardSets<side>(pos, s);
        if (s.attacked & s.ownKing) {
            return generateMovesOutOfCheck<side>(pos, moves, s.pawns, s.all, s.own, s.enemy, s.pinned, s.attacked,
                                                 s.kingSquare);
        }
        MoveListSink<side> sink{0, moves};
        genKingSteps<side>(s, sink);
        genKnights<side>(pos, s, sink);
        genDiagonalSliders<side>(pos, s, sink);
        genStraightSliders<side>(pos, s, sink);
        genEnPassant<side>(pos, s, sink);
        genPinnedPawns<side>(s, sink);
        genFreePawns<side>(s, sink);
        genCastling<side>(pos, s, sink);
        return sink.count;
    }

    // Writes the moves out of check of `side`; called by generateMoves with its sets.
    template <uint8 side>
    static CUDA_CALLABLE uint32 generateMovesOutOfCheck(const HexaBitBoardPosition* pos, CMove* moves, uint64 pawns,
                                                        uint64 all, uint64 own, uint64 enemy, uint64 pinned,
                                                        uint64 attacked, uint8 kingSquare) {
        const BoardSets s = reassembleSets(pos, pawns, all, own, enemy, pinned, attacked, kingSquare);
        MoveListSink<side> sink{0, moves};
        genOutOfCheck<side>(pos, s, sink);
        return sink.count;
    }

    // The full set record from the six sets and the king square the out-of-check forms take.
    static CUDA_CALLABLE BoardSets reassembleSets(const HexaBitBoardPosition* pos, uint64 pawns, uint64 all,
                                                  uint64 own, uint64 enemy, uint64 pinned, uint64 attacked,
                                                  uint8 kingSquare) {
        BoardSets s;
        s.pawns = pawns;
        s.all = all;
        s.own = own;
        s.enemy = enemy;
        s.ownKing = 1ull << kingSquare;
        s.kingSquare = kingSquare;
        s.enemyBishops = pos->bishopQueens & enemy;
        s.enemyRooks = pos->rookQueens & enemy;
        s.pinned = pinned;
        s.attacked = attacked;
        return s;
    }

    // ---- Counting --------------------------------------------------------------------

    // Number of legal moves of `side`: the same rules as generateMoves, nothing written.
    template <uint8 side>
    static CUDA_CALLABLE uint32 countMoves(const HexaBitBoardPosition* pos) {
        static_assert(side == 0 || side == 1, "side to move is 0 (white) or 1 (black)");
        using C = SideConstants<side>;
        BoardSets s;
        computeBoardSets<side>(pos, s);
        if (s.attacked & s.ownKing) {
            return countMovesOutOfCheck<side>(pos, s.pawns, s.all, s.own, s.enemy, s.pinned, s.attacked,
                                              s.kingSquare);
        }
        const uint64 notOwn = ~s.own;
        const uint64 empty = ~s.all;

        // King steps
        uint32 count = popCount(Tables::sqKingAttacks(s.kingSquare) & ~(s.attacked | s.own));

        // Knights
        for (uint64 knights = pos->knights & s.own & ~s.pinned; knights; knights &= knights - 1) {
            count += popCount(Tables::sqKnightAttacks(bitScan(knights)) & notOwn);
        }

        // Diagonal sliders, the pinned ones along their pin line
        const uint64 bishops = pos->bishopQueens & s.own;
        for (uint64 pinned = bishops & s.pinned; pinned; pinned &= pinned - 1) {
            const uint8 from = bitScan(pinned);
            count += popCount(bishopAttacksFrom(from, s.all) & notOwn & sqsInLine(from, s.kingSquare));
        }
        for (uint64 free = bishops & ~s.pinned; free; free &= free - 1) {
            count += popCount(bishopAttacksFrom(bitScan(free), s.all) & notOwn);
        }

        // Straight sliders, the pinned ones along their pin line
        const uint64 rooks = pos->rookQueens & s.own;
        for (uint64 pinned = rooks & s.pinned; pinned; pinned &= pinned - 1) {
            const uint8 from = bitScan(pinned);
            count += popCount(rookAttacksFrom(from, s.all) & notOwn & sqsInLine(from, s.kingSquare));
        }
        for (uint64 free = rooks & ~s.pinned; free; free &= free - 1) {
            count += popCount(rookAttacksFrom(bitScan(free), s.all) & notOwn);
        }

        // En passant
        if (pos->enPassant) {
            const uint64 target = enPassantTarget<side>(pos->enPassant);
            const uint64 captured = enPassantCaptured<side>(target);
            uint64 candidates = (eastOne(captured) | westOne(captured)) & s.pawns & s.own;
            while (candidates) {
                const uint64 pawn = getOne(candidates);
                const bool legal = (pawn & s.pinned) ? (sqsInLine(bitScan(pawn), s.kingSquare) & target) != 0
                                                     : !enPassantExposesRank(s, pawn, captured);
                count += legal;
                candidates ^= pawn;
            }
        }

        // Pinned pawns
        uint64 pinnedPawns = s.pawns & s.own & s.pinned;
        while (pinnedPawns) {
            const uint64 pawn = getOne(pinnedPawns);
            const uint64 line = sqsInLine(bitScan(pawn), s.kingSquare);
            const uint64 push = pawnForward<side>(pawn) & empty & line;
            if (push) {
                count += 1 + ((pawnForward<side>(push) & empty & C::kDoublePushRank) != 0);
            }
            const uint64 capture =
                (pawnCaptureTowardA<side>(pawn) | pawnCaptureTowardH<side>(pawn)) & line & s.enemy;
            if (capture) count += (capture & BitboardMasks::kPromotionRanks) ? 4 : 1;
            pinnedPawns ^= pawn;
        }

        // Other pawns, in bulk
        const uint64 freePawns = s.pawns & s.own & ~s.pinned;
        const uint64 pushes = pawnForward<side>(freePawns) & empty;
        const uint64 doubles = pawnForward<side>(pushes) & empty & C::kDoublePushRank;
        const uint64 towardA = pawnCaptureTowardA<side>(freePawns) & s.enemy;
        const uint64 towardH = pawnCaptureTowardH<side>(freePawns) & s.enemy;
        const uint64 r = BitboardMasks::kPromotionRanks;
        count += popCount(pushes) + popCount(doubles) + popCount(towardA) + popCount(towardH) +
                 3 * (popCount(pushes & r) + popCount(towardA & r) + popCount(towardH & r));

        // Castling
        if ((pos->pawns & C::kKingSideRight) && !((s.attacked | s.all) & C::kKingSideClear)) ++count;
        if ((pos->pawns & C::kQueenSideRight) && !(s.all & C::kQueenSideEmpty) && !(s.attacked & C::kQueenSideSafe))
            ++count;
        return count;
    }

    // Number of moves out of check of `side`; called by countMoves with its sets.
    template <uint8 side>
    static CUDA_CALLABLE uint32 countMovesOutOfCheck(const HexaBitBoardPosition* pos, uint64 pawns, uint64 all,
                                                     uint64 own, uint64 enemy, uint64 pinned, uint64 attacked,
                                                     uint8 kingSquare) {
        using C = SideConstants<side>;
        const BoardSets s = reassembleSets(pos, pawns, all, own, enemy, pinned, attacked, kingSquare);
        const uint64 checkers = findCheckers<side>(pos, s);

        // King steps
        uint32 count = popCount(Tables::sqKingAttacks(kingSquare) & ~(attacked | own));
        if (isMultiple(checkers)) return count;

        const uint64 safe = sqsInBetween(kingSquare, bitScan(checkers)) | checkers;
        const uint64 movers = own & ~pinned;
        const uint64 empty = ~all;

        uint64 epTarget = 0;
        if (pos->enPassant) {
            const uint64 target = enPassantTarget<side>(pos->enPassant);
            if (enPassantCaptured<side>(target) == checkers) epTarget = target;
        }

        // Pawns
        uint64 moverPawns = movers & pawns;
        while (moverPawns) {
            const uint64 pawn = getOne(moverPawns);
            const uint64 push = pawnForward<side>(pawn) & empty;
            if (push) {
                if (push & safe) {
                    count += (push & BitboardMasks::kPromotionRanks) ? 4 : 1;
                } else {
                    count += (pawnForward<side>(push) & empty & C::kDoublePushRank & safe) != 0;
                }
            }
            const uint64 attacks = pawnCaptureTowardA<side>(pawn) | pawnCaptureTowardH<side>(pawn);
            const uint64 capture = attacks & safe & enemy;
            if (capture) count += (capture & BitboardMasks::kPromotionRanks) ? 4 : 1;
            count += (attacks & epTarget) != 0;
            moverPawns ^= pawn;
        }

        // Knights
        for (uint64 knights = movers & pos->knights; knights; knights &= knights - 1) {
            count += popCount(Tables::sqKnightAttacks(bitScan(knights)) & safe);
        }

        // Diagonal sliders
        for (uint64 bishops = movers & pos->bishopQueens; bishops; bishops &= bishops - 1) {
            count += popCount(bishopAttacksFrom(bitScan(bishops), all) & safe);
        }

        // Straight sliders
        for (uint64 rooks = movers & pos->rookQueens; rooks; rooks &= rooks - 1) {
            count += popCount(rookAttacksFrom(bitScan(rooks), all) & safe);
        }
        return count;
    }

    // ---- Make-move and keys ----------------------------------------------------------

    // Clears the castling right of `side` whose rook corner is in `squares`.
    static CUDA_CALLABLE void updateCastleFlag(HexaBitBoardPosition* pos, uint64 squares, uint8 side) {
        if (side == 1) {
            if (squares & 0x8000000000000000ull) pos->pawns &= ~0x4ull;  // h8: king side
            if (squares & 0x0100000000000000ull) pos->pawns &= ~0x8ull;  // a8: queen side
        } else {
            if (squares & 0x0000000000000080ull) pos->pawns &= ~0x1ull;  // h1: king side
            if (squares & 0x0000000000000001ull) pos->pawns &= ~0x2ull;  // a1: queen side
        }
    }

    // Key ^= the pair of every castling right in `pawnWord` and of its en-passant file.
    static CUDA_CALLABLE void hashRightsAndEnPassant(HashKey128b& key, uint64 pawnWord) {
        for (uint32 bit = 0; bit < 4; ++bit) {
            if (pawnWord & (1ull << bit)) key ^= Tables::zobristPair(kZobristRightsBase + bit);
        }
        const uint32 ep = static_cast<uint32>((pawnWord >> 4) & 0xF);
        if (ep) key ^= Tables::zobristPair(kZobristEnPassantBase + ep);
    }

    // The 128-bit key of `pos` from scratch.
    static CUDA_CALLABLE HashKey128b computeZobristKey128b(const HexaBitBoardPosition* pos) {
        HashKey128b key{0, 0};
        if (static_cast<int64>(pos->pawns) >= 0) key ^= Tables::zobristPair(kZobristWhiteToMove);
        hashRightsAndEnPassant(key, pos->pawns);
        const uint64 pawns = pos->pawns & kPawnSquaresMask;
        uint64 occupied = pawns | pos->knights | pos->bishopQueens | pos->rookQueens | pos->kings;
        while (occupied) {
            const uint64 square = getOne(occupied);
            const uint32 colour = (pos->whitePieces & square) ? 0 : 1;
            uint32 type;
            if (pawns & square) type = Pawn;
            else if (pos->kings & square) type = King;
            else if (pos->knights & square) type = Knight;
            else if (pos->bishopQueens & pos->rookQueens & square) type = Queen;
            else if (pos->rookQueens & square) type = Rook;
            else type = Bishop;
            key ^= Tables::zobristPair(zobristPieceIndex(colour, type, bitScan(square)));
            occupied ^= square;
        }
        return key;
    }

    // Applies `move` (one that generateMoves<side> writes for pos) to pos in place and
    // keeps `hash` equal to the key of the resulting position.
    template <uint8 sideToMove, bool updateHash>
    static CUDA_CALLABLE void makeMove(HexaBitBoardPosition* pos, HashKey128b& hash, CMove move) {
        static_assert(sideToMove == 0 || sideToMove == 1, "side to move is 0 (white) or 1 (black)");
        static_assert(updateHash, "the key is always maintained");
        constexpr uint8 own = sideToMove;
        constexpr uint8 opp = 1 - sideToMove;
        const uint8 from = move.getFrom();
        const uint8 to = move.getTo();
        const uint8 flags = move.getFlags();
        const uint64 src = 1ull << from;
        const uint64 dst = 1ull << to;
        const uint64 pawnSquares = pos->pawns & kPawnSquaresMask;

        // Moving type
        uint32 moving;
        if (pos->kings & src) moving = King;
        else if (pos->knights & src) moving = Knight;
        else if (pawnSquares & src) moving = Pawn;
        else if (pos->bishopQueens & pos->rookQueens & src) moving = Queen;
        else if (pos->bishopQueens & src) moving = Bishop;
        else moving = Rook;
        hash ^= Tables::zobristPair(zobristPieceIndex(own, moving, from));

        // Arriving type
        // Arriving type: flags 8-15 promote, their low two bits pick knight, bishop, rook, queen
        uint32 arriving = moving;
        if (flags & kPromotionFlagBit) arriving = Knight + (flags & 3);

        // Captured type, from the boards at dst
        uint32 captured = 0;
        if (pos->kings & dst) captured = King;
        else if (pos->knights & dst) captured = Knight;
        else if (pawnSquares & dst) captured = Pawn;
        else if (pos->bishopQueens & pos->rookQueens & dst) captured = Queen;
        else if (pos->bishopQueens & dst) captured = Bishop;
        else if (pos->rookQueens & dst) captured = Rook;
        if (captured) hash ^= Tables::zobristPair(zobristPieceIndex(opp, captured, to));

        hash ^= Tables::zobristPair(zobristPieceIndex(own, arriving, to));
        hash ^= Tables::zobristPair(kZobristWhiteToMove);

        // Old rights and en-passant file leave the key
        hashRightsAndEnPassant(hash, pos->pawns);

        // Lift src and dst from every piece board
        const uint64 lift = ~(src | dst);
        pos->bishopQueens &= lift;
        pos->rookQueens &= lift;
        pos->kings &= lift;
        pos->knights &= lift;
        pos->pawns &= lift | ~kPawnSquaresMask;

        // Place the arriving piece
        if (arriving == King) {
            pos->kings |= dst;
            pos->pawns &= ~SideConstants<own>::kOwnRights;
        }
        if (arriving == Knight) pos->knights |= dst;
        if (arriving == Pawn) pos->pawns |= dst;
        if (arriving == Bishop || arriving == Queen) pos->bishopQueens |= dst;
        if (arriving == Rook || arriving == Queen) pos->rookQueens |= dst;

        if constexpr (own == 0) {
            pos->whitePieces = (pos->whitePieces ^ src) | dst;
        } else {
            pos->whitePieces &= ~dst;
        }

        // Castling: the rook's half of the move
        if (flags == CMoveFlag::KingSideCastle) {
            using C = SideConstants<own>;
            pos->rookQueens ^= C::kKingSideRookMove;
            if constexpr (own == 0) pos->whitePieces ^= C::kKingSideRookMove;
            hash ^= Tables::zobristPair(zobristPieceIndex(own, Rook, C::kKingSideRookFrom));
            hash ^= Tables::zobristPair(zobristPieceIndex(own, Rook, C::kKingSideRookTo));
        } else if (flags == CMoveFlag::QueenSideCastle) {
            using C = SideConstants<own>;
            pos->rookQueens ^= C::kQueenSideRookMove;
            if constexpr (own == 0) pos->whitePieces ^= C::kQueenSideRookMove;
            hash ^= Tables::zobristPair(zobristPieceIndex(own, Rook, C::kQueenSideRookFrom));
            hash ^= Tables::zobristPair(zobristPieceIndex(own, Rook, C::kQueenSideRookTo));
        } else if (flags == CMoveFlag::EnPassantCapture) {
            // En passant: the captured pawn stands behind dst
            const uint64 victim = enPassantCaptured<own>(dst);
            pos->pawns &= ~victim;
            hash ^= Tables::zobristPair(zobristPieceIndex(opp, Pawn, bitScan(victim)));
            if constexpr (own == 1) pos->whitePieces &= ~victim;
        }

        // En passant cleared, side flipped
        pos->pawns &= ~BitboardMasks::kEnPassantBits;
        pos->pawns ^= BitboardMasks::kSideToMoveBit;

        // Rights: a rook corner captured, an own rook leaving its corner
        updateCastleFlag(pos, dst, opp);
        if (arriving == Rook) updateCastleFlag(pos, src, own);

        // Double push: en passant only when an enemy pawn stands beside the pawn
        if (flags == CMoveFlag::DoublePawnPush) {
            const uint64 beside = ((dst << 1) & 0x00FEFEFEFEFEFE00ull) | ((dst >> 1) & 0x007F7F7F7F7F7F00ull);
            const uint64 all = (pos->pawns & kPawnSquaresMask) | pos->knights | pos->bishopQueens |
                               pos->rookQueens | pos->kings;
            const uint64 enemy = own == 0 ? all & ~pos->whitePieces : pos->whitePieces;
            if (beside & pos->pawns & kPawnSquaresMask & enemy) {
                pos->pawns |= static_cast<uint64>((from & 7) + 1) << 4;
            }
        }

        // New rights and en-passant file enter the key
        hashRightsAndEnPassant(hash, pos->pawns);
    }

    // ---- Child positions (host) ------------------------------------------------------

    // Writes each legal child straight from the parent's words. Every double push sets
    // the child's en-passant file; every other child has none.
    template <uint8 side>
    struct ChildSink {
        // Parent words, with en passant cleared and the side flipped in the pawn word.
        uint64 white, pawnWord, knights, bishopQueens, rookQueens, kings;
        HexaBitBoardPosition* cursor;
        uint32 count;

        CUDA_CALLABLE explicit ChildSink(const HexaBitBoardPosition* parent, HexaBitBoardPosition* children)
            : white(parent->whitePieces),
              pawnWord((parent->pawns & ~BitboardMasks::kEnPassantBits) ^ BitboardMasks::kSideToMoveBit),
              knights(parent->knights),
              bishopQueens(parent->bishopQueens),
              rookQueens(parent->rookQueens),
              kings(parent->kings),
              cursor(children),
              count(0) {}

        // whitePieces of the child for a piece from src to dst (dst may hold an enemy piece).
        CUDA_CALLABLE uint64 whiteAfter(uint64 src, uint64 dst) const {
            if constexpr (side == 0) return (white ^ src) | dst;
            else return white & ~dst;
        }

        // The pawn word with the rights of every rook corner in `touched` cleared.
        static CUDA_CALLABLE uint64 clearCornerRights(uint64 word, uint64 touched) {
            if (touched & BitboardMasks::kRookCorners) {
                const uint64 lost = ((touched >> 7) & 1) | ((touched << 1) & 2) | ((touched >> 61) & 4) |
                                    ((touched >> 53) & 8);
                word &= ~lost;
            }
            return word;
        }

        CUDA_CALLABLE void emit(uint64 w, uint64 p, uint64 n, uint64 bq, uint64 rq, uint64 k) {
            HexaBitBoardPosition* c = cursor++;
            c->whitePieces = w;
            c->pawns = p;
            c->knights = n;
            c->bishopQueens = bq;
            c->rookQueens = rq;
            c->kings = k;
            ++count;
        }

        // King, knight and slider moves; a capture is whatever stands on dst.
        template <Mover kind>
        CUDA_CALLABLE void piece(uint8 from, uint8 to) {
            const uint64 src = 1ull << from;
            const uint64 dst = 1ull << to;
            const uint64 mv = src | dst;
            const uint64 keep = ~dst;
            uint64 p = pawnWord & ~(dst & kPawnSquaresMask);
            uint64 n = knights & keep;
            uint64 bq = bishopQueens & keep;
            uint64 rq = rookQueens & keep;
            uint64 k = kings;
            if constexpr (kind == Mover::King) {
                k ^= mv;
                p &= ~SideConstants<side>::kOwnRights;
            } else if constexpr (kind == Mover::Knight) {
                n ^= mv;
            } else if constexpr (kind == Mover::DiagonalSlider) {
                bq ^= mv;
                rq ^= mv & (0 - ((rookQueens >> from) & 1));  // a queen moves in both words
            } else {
                rq ^= mv;
                bq ^= mv & (0 - ((bishopQueens >> from) & 1));
            }
            emit(whiteAfter(src, dst), clearCornerRights(p, mv), n, bq, rq, k);
        }

        // Pawn push without promotion test (pinned pawns along a file).
        CUDA_CALLABLE void pawnPush(uint8 from, uint8 to) {
            const uint64 mv = (1ull << from) | (1ull << to);
            emit(whiteAfter(1ull << from, 1ull << to), pawnWord ^ mv, knights, bishopQueens, rookQueens, kings);
        }

        CUDA_CALLABLE void doublePush(uint8 from, uint8 to) {
            const uint64 mv = (1ull << from) | (1ull << to);
            const uint64 ep = static_cast<uint64>((from & 7) + 1) << 4;
            emit(whiteAfter(1ull << from, 1ull << to), (pawnWord ^ mv) | ep, knights, bishopQueens, rookQueens,
                 kings);
        }

        // A push or capture to the square of dst, as four promotions on rank 1 or 8.
        CUDA_CALLABLE void pawnMoves(uint8 from, uint64 dst, uint8 flags) {
            const uint64 src = 1ull << from;
            const uint64 keep = ~dst;
            const uint64 w = whiteAfter(src, dst);
            const uint64 n = knights & keep;
            const uint64 bq = bishopQueens & keep;
            const uint64 rq = rookQueens & keep;
            if (dst & BitboardMasks::kPromotionRanks) {
                const uint64 p = clearCornerRights(pawnWord ^ src, dst);
                emit(w, p, n | dst, bq, rq, kings);       // knight
                emit(w, p, n, bq | dst, rq, kings);       // bishop
                emit(w, p, n, bq | dst, rq | dst, kings);  // queen
                emit(w, p, n, bq, rq | dst, kings);       // rook
            } else if (flags & CMoveFlag::Capture) {
                emit(w, (pawnWord | dst) ^ src, n, bq, rq, kings);
            } else {
                emit(w, pawnWord ^ src ^ dst, knights, bishopQueens, rookQueens, kings);
            }
        }

        CUDA_CALLABLE void enPassant(uint8 from, uint8 to) {
            const uint64 src = 1ull << from;
            const uint64 dst = 1ull << to;
            const uint64 victim = enPassantCaptured<side>(dst);
            uint64 w;
            if constexpr (side == 0) w = (white ^ src) | dst;
            else w = white & ~victim;
            emit(w, pawnWord ^ src ^ dst ^ victim, knights, bishopQueens, rookQueens, kings);
        }

        CUDA_CALLABLE void castleKingSide() {
            castle(SideConstants<side>::kKingSideTo, SideConstants<side>::kKingSideRookMove);
        }
        CUDA_CALLABLE void castleQueenSide() {
            castle(SideConstants<side>::kQueenSideTo, SideConstants<side>::kQueenSideRookMove);
        }
        CUDA_CALLABLE void castle(uint8 kingTo, uint64 rookMove) {
            const uint64 kingMove = (1ull << SideConstants<side>::kKingFrom) | (1ull << kingTo);
            uint64 w = white;
            if constexpr (side == 0) w ^= kingMove | rookMove;
            emit(w, pawnWord & ~SideConstants<side>::kOwnRights, knights, bishopQueens, rookQueens ^ rookMove,
                 kings ^ kingMove);
        }
    };

    // Writes every legal child of `pos` (side to move `side`) into children[0 .. n-1] and
    // returns n: pawn and castling moves first, then king and piece moves.
    template <uint8 side>
    static CUDA_CALLABLE uint32 generateChildPositions(const HexaBitBoardPosition* pos,
                                                       HexaBitBoardPosition* children) {
        static_assert(side == 0 || side == 1, "side to move is 0 (white) or 1 (black)");
        BoardSets s;
        computeBoardSets<side>(pos, s);
        ChildSink<side> sink(pos, children);
        if (s.attacked & s.ownKing) {
            genOutOfCheck<side>(pos, s, sink);
            return sink.count;
        }
        genEnPassant<side>(pos, s, sink);
        genPinnedPawns<side>(s, sink);
        genFreePawns<side>(s, sink);
        genCastling<side>(pos, s, sink);
        genKingSteps<side>(s, sink);
        genKnights<side>(pos, s, sink);
        genDiagonalSliders<side>(pos, s, sink);
        genStraightSliders<side>(pos, s, sink);
        return sink.count;
    }
};

// ---------------------------------------------------------------------------------------
// The generator callers use
// ---------------------------------------------------------------------------------------

// Queries read through the free table readers; the entry points below pick the table set
// once per call and run the whole call on it.
struct MoveGeneratorBitboard : MoveGeneratorCore<ActiveTables> {
    // Number of legal moves of `side` in pos.
    template <uint8 side>
    static CUDA_CALLABLE uint32 countMoves(const HexaBitBoardPosition* pos) {
        return withTables([&](auto t) { return MoveGeneratorCore<decltype(t)>::template countMoves<side>(pos); });
    }

    // Writes the legal moves of `side` in generation order; returns their number.
    template <uint8 side>
    static DEVICE_INLINE uint32 generateMoves(const HexaBitBoardPosition* pos, CMove* moves) {
        return withTables(
            [&](auto t) { return MoveGeneratorCore<decltype(t)>::template generateMoves<side>(pos, moves); });
    }

    // Applies a generated move to pos and updates its key.
    template <uint8 sideToMove, bool updateHash>
    static DEVICE_INLINE void makeMove(HexaBitBoardPosition* pos, HashKey128b& hash, CMove move) {
        withTables([&](auto t) {
            MoveGeneratorCore<decltype(t)>::template makeMove<sideToMove, updateHash>(pos, hash, move);
        });
    }

    // The key of pos from scratch.
    static CUDA_CALLABLE HashKey128b computeZobristKey128b(const HexaBitBoardPosition* pos) {
        return withTables([&](auto t) { return MoveGeneratorCore<decltype(t)>::computeZobristKey128b(pos); });
    }

    // Writes every legal child of pos into children; host only.
    template <uint8 side>
    static BRIX_HOST_INLINE uint32 generateChildPositions(const HexaBitBoardPosition* pos,
                                                          HexaBitBoardPosition* children) {
        return MoveGeneratorCore<HostTables>::generateChildPositions<side>(pos, children);
    }
};

// Legal-move count of pos for the side its pawn word names.
DEVICE_INLINE uint32 CountMovesRt(const HexaBitBoardPosition* position) {
    if (static_cast<int64>(position->pawns) < 0) return MoveGeneratorBitboard::countMoves<1>(position);
    return MoveGeneratorBitboard::countMoves<0>(position);
}

// Generates the moves of pos for the side its pawn word names; returns their number.
DEVICE_INLINE uint32 GenerateMovesRt(const HexaBitBoardPosition* position, CMove* moves) {
    if (static_cast<int64>(position->pawns) < 0) return MoveGeneratorBitboard::generateMoves<1>(position, moves);
    return MoveGeneratorBitboard::generateMoves<0>(position, moves);
}

// Applies a generated move of the side to move and updates the key.
DEVICE_INLINE void MakeMoveRt(HexaBitBoardPosition* position, HashKey128b& hash, CMove move) {
    if (static_cast<int64>(position->pawns) < 0) {
        MoveGeneratorBitboard::makeMove<1, true>(position, hash, move);
    } else {
        MoveGeneratorBitboard::makeMove<0, true>(position, hash, move);
    }
}
