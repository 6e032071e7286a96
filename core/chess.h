// Position, move and key types shared by host and device code.
#pragma once

#include "platform/brix_cuda.h"

#include <cstddef>
#include <cstdint>

typedef unsigned long long uint64;
typedef long long int64;
typedef unsigned int uint32;
typedef int int32;
typedef unsigned short uint16;
typedef unsigned char uint8;

static_assert(sizeof(uint64) == 8, "uint64 must be 64 bits");

// Host and device, always inline. Plain `inline` (forced) when nvcc is not the compiler.
// DEVICE_NOINLINE keeps a large device function out of line, so that every caller shares
// one compiled copy.
#if defined(__CUDACC__)
#define CUDA_CALLABLE __host__ __device__ __forceinline__
#define DEVICE_INLINE __device__ __forceinline__
#define DEVICE_NOINLINE __device__ __noinline__
#else
#define CUDA_CALLABLE inline __attribute__((always_inline))
#define DEVICE_INLINE inline __attribute__((always_inline))
#define DEVICE_NOINLINE __attribute__((noinline))
#endif

// Square = rank * 8 + file; a1 = 0, h1 = 7, a8 = 56, h8 = 63.
enum PieceType : uint8 {
    Pawn = 1,
    Knight = 2,
    Bishop = 3,
    Rook = 4,
    Queen = 5,
    King = 6,
};

// Only pawn captures carry the Capture bit; piece captures are written as Quiet.
namespace CMoveFlag {
enum : uint8 {
    Quiet = 0,
    DoublePawnPush = 1,
    KingSideCastle = 2,
    QueenSideCastle = 3,
    Capture = 4,
    EnPassantCapture = 5,
    PromoteKnight = 8,
    PromoteBishop = 9,
    PromoteRook = 10,
    PromoteQueen = 11,
    CapturePromoteKnight = 12,
    CapturePromoteBishop = 13,
    CapturePromoteRook = 14,
    CapturePromoteQueen = 15,
};
}

// Six bitboards; a queen stands in both slider words, black = occupied & ~whitePieces.
// The pawn word keeps pawns in bits 8-55 and the game state in its two outer bytes.
struct HexaBitBoardPosition {
    uint64 whitePieces;
    union {
        uint64 pawns;
        struct {
            uint64 whiteCastle : 2;    // bit 0 king side, bit 1 queen side
            uint64 blackCastle : 2;    // bit 2 king side, bit 3 queen side
            uint64 enPassant : 4;      // file + 1 of a pawn that just double-pushed, 0 = none
            uint64 pawnSquares : 48;   // bits 8-55
            uint64 reservedFlags : 7;  // bits 56-62, always 0
            uint64 sideToMove : 1;     // bit 63: 1 = black
        };
    };
    uint64 knights;
    uint64 bishopQueens;
    uint64 rookQueens;
    uint64 kings;
};

static_assert(sizeof(HexaBitBoardPosition) == 48, "position is six words");
static_assert(offsetof(HexaBitBoardPosition, whitePieces) == 0, "layout");
static_assert(offsetof(HexaBitBoardPosition, pawns) == 8, "layout");
static_assert(offsetof(HexaBitBoardPosition, knights) == 16, "layout");
static_assert(offsetof(HexaBitBoardPosition, bishopQueens) == 24, "layout");
static_assert(offsetof(HexaBitBoardPosition, rookQueens) == 32, "layout");
static_assert(offsetof(HexaBitBoardPosition, kings) == 40, "layout");

constexpr uint64 kPawnSquaresMask = 0x00FFFFFFFFFFFF00ull;

// 16-bit move: from (bits 0-5), to (bits 6-11), flags (bits 12-15).
struct CMove {
    uint16 move;

    CUDA_CALLABLE CMove() : move(0) {}
    CUDA_CALLABLE CMove(uint8 from, uint8 to, uint8 flags)
        : move(static_cast<uint16>((from & 63) | ((to & 63) << 6) | (flags << 12))) {}

    CUDA_CALLABLE uint8 getFrom() const { return static_cast<uint8>(move & 63); }
    CUDA_CALLABLE uint8 getTo() const { return static_cast<uint8>((move >> 6) & 63); }
    CUDA_CALLABLE uint8 getFlags() const { return static_cast<uint8>(move >> 12); }
};

static_assert(sizeof(CMove) == 2, "move is 16 bits");

// 128-bit Zobrist key: low from gZob, high from gZob2.
struct HashKey128b {
    uint64 low;
    uint64 high;

    CUDA_CALLABLE HashKey128b& operator^=(const HashKey128b& other) {
        low ^= other.low;
        high ^= other.high;
        return *this;
    }
    CUDA_CALLABLE bool operator==(const HashKey128b& other) const {
        return low == other.low && high == other.high;
    }
    CUDA_CALLABLE bool operator!=(const HashKey128b& other) const { return !(*this == other); }
};

static_assert(sizeof(HashKey128b) == 16, "key is two words");
static_assert(offsetof(HashKey128b, low) == 0 && offsetof(HashKey128b, high) == 8, "layout");

// FEN reader's intermediate board: 8 rows of 16 bytes, row r = rank r + 1, byte row*16 + file.
// Row 0 bytes 11-14 hold side to move, white and black castling rights and the en-passant file.
struct BoardArray0x88 {
    uint8 board[128];
};

static_assert(sizeof(BoardArray0x88) == 128, "board is 128 bytes");

namespace BoardState {
constexpr int kSideToMove = 11;
constexpr int kWhiteCastle = 12;
constexpr int kBlackCastle = 13;
constexpr int kEnPassant = 14;
}  // namespace BoardState

// Piece code = PieceType << 2 | colour (1 white, 2 black).
constexpr uint8 kColorWhite = 1;
constexpr uint8 kColorBlack = 2;

uint8 PieceCodeFromLetter(char letter);
void FenToBoardArray(const char* fen, BoardArray0x88& board);
void BoardArrayToHexaBitBoard(HexaBitBoardPosition& out, const BoardArray0x88& board);
