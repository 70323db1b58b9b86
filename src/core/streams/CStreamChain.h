#pragma once
// A sequence of pieces of other streams presented as one stream. The PE
// image model presents a file as its mapped image this way, with an error
// filler for gaps and a zero filler for uninitialised tails.

#include <cstdint>
#include <vector>

#include "streams/CErrorStream.h"
#include "streams/CZeroStream.h"
#include "streams/IStream.h"

namespace streams {

struct ChainPiece {
    uint64_t start;  // offset of the piece in the chain
    IStream* stream; // not owned
    uint64_t offset; // where the piece begins in that stream
    uint64_t length;
};

// Read-only chain. ReservedPieces pieces are reserved up front; PieceStream
// is the type of the piece streams.
template <int ReservedPieces, class PieceStream> class CStreamChainReadOnly : public IStream {
public:
    CStreamChainReadOnly();
    ~CStreamChainReadOnly() override;

    // Appends `length` bytes of `stream` from `offset`; a zero length is refused.
    bool append(PieceStream* stream, uint64_t offset, uint64_t length);

    // IErrorProne: no stored code; 6 while there are no pieces, else 0.
    int32_t getError() override;
    int32_t setError(int32_t code) override; // ignored, returns 0
    int32_t streamType() override;           // 0

    // ISeekable
    uint64_t seek(int64_t offset, int32_t whence) override;
    uint64_t size() override;
    uint64_t tell() override;

    // InputStream
    int32_t read(void* buf, uint32_t len) override;
    int32_t peekAt(void* buf, uint32_t len, int64_t offset) override;
    bool copyTo(OutputStream* dst, int64_t len) override;

    // OutputStream: a read-only chain refuses writes (-1).
    int32_t write(const void* buf, uint32_t len) override;
    int32_t pokeAt(const void* buf, uint32_t len, int64_t offset) override;

    const std::vector<ChainPiece>& pieceList() const { return pieces; }

protected:
    // Index of the piece holding chain offset target (< total).
    uint32_t findPiece(uint64_t target) const;
    // Positions the current piece's stream at `position`.
    bool placeCurrentPiece();
    // The piece walks shared by read/write and peekAt/pokeAt.
    template <class Step> int32_t transfer(uint32_t len, Step step);
    template <class Step> int32_t transferAt(uint32_t len, int64_t offset, Step step);

    std::vector<ChainPiece> pieces;
    uint64_t total = 0;
    uint64_t position = 0;
    uint32_t pieceIndex = 0;
    uint64_t pieceRemaining = 0;
};

// Writable chain with its own fillers; the owner sets their sizes
// (zeroFiller.size_, errorFiller.size_) before appending pieces over them.
class CStreamChain : public CStreamChainReadOnly<1, IStream> {
public:
    CStreamChain();
    ~CStreamChain() override;

    // Write into the piece streams; a piece over the error filler fails.
    int32_t write(const void* buf, uint32_t len) override;
    int32_t pokeAt(const void* buf, uint32_t len, int64_t offset) override;

    CZeroStream zeroFiller;
    CErrorStream errorFiller;
};

using StreamChain = CStreamChain;

} // namespace streams
