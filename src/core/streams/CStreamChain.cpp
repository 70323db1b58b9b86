/*
 * Implements a stream made of consecutive pieces of other streams. Each piece records its start in
 * the chain, its stream, its offset in that stream and its length. The chain keeps the position,
 * the current piece index and the bytes remaining in that piece. read, write and copyTo walk
 * forward from there and move to the next piece by seeking. peekAt and pokeAt walk from a given
 * offset and leave that state alone. Piece streams are not owned, so each forward walk first
 * re-seeks the current piece's stream to where the chain expects it.
 */
#include "streams/CStreamChain.h"

#include <algorithm>
#include <new>

namespace streams {

template <int ReservedPieces, class PieceStream>
CStreamChainReadOnly<ReservedPieces, PieceStream>::CStreamChainReadOnly()
{
    pieces.reserve(ReservedPieces);
}

template <int ReservedPieces, class PieceStream>
CStreamChainReadOnly<ReservedPieces, PieceStream>::~CStreamChainReadOnly() = default;

template <int ReservedPieces, class PieceStream>
bool CStreamChainReadOnly<ReservedPieces, PieceStream>::append(PieceStream* stream, uint64_t offset, uint64_t length)
{
    // Pieces are kept in chain order, each starting at the old total. The overflow test keeps
    // total from passing 2^64 - 1.
    if (!stream || length == 0 || length > ~uint64_t(0) - total)
        return false;
    try {
        pieces.push_back(ChainPiece{total, stream, offset, length});
    } catch (const std::bad_alloc&) {
        return false; // a section table of tens of thousands of entries
    }
    total += length;
    // The first piece sets the state for position 0: index 0 with its whole length remaining.
    if (pieces.size() == 1)
        pieceRemaining = length;
    return true;
}

template <int ReservedPieces, class PieceStream> int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::getError()
{
    return pieces.empty() ? ErrorNoMemory : ErrorNone;
}

template <int ReservedPieces, class PieceStream>
int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::setError(int32_t)
{
    return 0;
}

template <int ReservedPieces, class PieceStream> int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::streamType()
{
    return 0;
}

template <int ReservedPieces, class PieceStream>
uint32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::findPiece(uint64_t target) const
{
    // upper_bound finds the first piece starting after target, so the piece before it holds
    // target. For starts 0, 100 and 250 with target 180, it lands on index 2 and 1 is returned.
    // The first piece starts at 0, so the result is at least the first element whenever pieces
    // exist.
    auto after = std::upper_bound(pieces.begin(), pieces.end(), target,
                                  [](uint64_t t, const ChainPiece& p) { return t < p.start; });
    return uint32_t(after - pieces.begin()) - 1;
}

template <int ReservedPieces, class PieceStream>
bool CStreamChainReadOnly<ReservedPieces, PieceStream>::placeCurrentPiece()
{
    const ChainPiece& p = pieces[pieceIndex];
    // The bytes already consumed are length minus remaining. For offset 1000, length 300 and
    // remaining 100, the stream is placed at 1200.
    uint64_t at = p.offset + (p.length - pieceRemaining);
    return p.stream->seek(int64_t(at), SeekSet) == at;
}

template <int ReservedPieces, class PieceStream>
uint64_t CStreamChainReadOnly<ReservedPieces, PieceStream>::seek(int64_t offset, int32_t whence)
{
    if (pieces.empty())
        return kInvalidPosition;
    int64_t target;
    switch (whence) {
    case SeekSet: target = offset; break;
    case SeekCur: target = int64_t(position) + offset; break;
    case SeekEnd: target = int64_t(total) + offset; break;
    default: return kInvalidPosition;
    }
    if (target < 0 || uint64_t(target) > total)
        return kInvalidPosition;
    uint64_t t = uint64_t(target);

    uint32_t index;
    uint64_t remaining;
    // The end of the chain is held as the last piece with nothing remaining, so a read or write
    // there transfers 0 bytes.
    if (t == total) {
        index = uint32_t(pieces.size() - 1);
        remaining = 0;
    } else {
        const ChainPiece& current = pieces[pieceIndex];
        // The current piece is checked first, so sequential seeks skip the binary search.
        index = (t >= current.start && t - current.start < current.length) ? pieceIndex : findPiece(t);
        // For a piece at start 100 with length 150 and t 180, remaining is 70.
        remaining = pieces[index].start + pieces[index].length - t;
    }
    const ChainPiece& p = pieces[index];
    uint64_t at = p.offset + (p.length - remaining);
    // The chain's state changes only after the piece stream accepts the seek, so a failed seek
    // leaves the position unchanged.
    if (p.stream->seek(int64_t(at), SeekSet) != at)
        return kInvalidPosition;
    pieceIndex = index;
    pieceRemaining = remaining;
    position = t;
    return t;
}

template <int ReservedPieces, class PieceStream> uint64_t CStreamChainReadOnly<ReservedPieces, PieceStream>::size()
{
    return total;
}

template <int ReservedPieces, class PieceStream> uint64_t CStreamChainReadOnly<ReservedPieces, PieceStream>::tell()
{
    return position;
}

template <int ReservedPieces, class PieceStream>
int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::read(void* buf, uint32_t len)
{
    return transfer(
        len, [buf](IStream* s, uint64_t done, uint32_t n) { return s->read(static_cast<uint8_t*>(buf) + done, n); });
}

template <int ReservedPieces, class PieceStream>
int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::peekAt(void* buf, uint32_t len, int64_t offset)
{
    return transferAt(len, offset, [buf](IStream* s, uint64_t done, uint32_t n, uint64_t at) {
        return s->peekAt(static_cast<uint8_t*>(buf) + done, n, int64_t(at));
    });
}

template <int ReservedPieces, class PieceStream>
bool CStreamChainReadOnly<ReservedPieces, PieceStream>::copyTo(OutputStream* dst, int64_t len)
{
    if (pieces.empty() || len < 0 || uint64_t(len) > total - position)
        return false;
    uint64_t start = position;
    // Another user of the shared piece stream may have moved it, so it is placed again before
    // copying.
    if (!placeCurrentPiece())
        return false;
    for (uint64_t left = uint64_t(len); left;) {
        // When the current piece is used up, seeking to the same position moves on to the piece
        // that starts there.
        if (pieceRemaining == 0 && seek(int64_t(position), SeekSet) == kInvalidPosition)
            break;
        uint64_t piece = std::min(left, pieceRemaining);
        if (!pieces[pieceIndex].stream->copyTo(dst, int64_t(piece)))
            break;
        position += piece;
        pieceRemaining -= piece;
        left -= piece;
        if (left == 0)
            return true;
    }
    // A zero len skips the loop and succeeds here. Otherwise the copy stopped part way, and the
    // position goes back to where it started, although bytes already given to dst stay there.
    if (uint64_t(len) == 0)
        return true;
    seek(int64_t(start), SeekSet);
    return false;
}

template <int ReservedPieces, class PieceStream>
int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::write(const void*, uint32_t)
{
    return -1;
}

template <int ReservedPieces, class PieceStream>
int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::pokeAt(const void*, uint32_t, int64_t)
{
    return -1;
}

// Walks the pieces from the current position: at most `len` bytes and never
// past the end, each piece through its own stream. A failed piece fails the
// call; a short piece ends it only when it is the last one.
template <int ReservedPieces, class PieceStream>
template <class Step>
int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::transfer(uint32_t len, Step step)
{
    if (pieces.empty() || !placeCurrentPiece())
        return -1;
    uint64_t start = position;
    // The request is clipped to what is left of the chain, so a read at the end returns 0.
    uint64_t want = std::min<uint64_t>(len, total - position);
    uint64_t done = 0;
    while (done < want) {
        if (pieceRemaining == 0 && seek(int64_t(position), SeekSet) == kInvalidPosition)
            break;
        uint32_t n = uint32_t(std::min(want - done, pieceRemaining));
        int32_t got = step(pieces[pieceIndex].stream, done, n);
        // A step that reports more bytes than it was asked for counts as a failure.
        if (got < 0 || uint32_t(got) > n)
            break;
        done += uint32_t(got);
        position += uint32_t(got);
        pieceRemaining -= uint32_t(got);
        // A short transfer from the last piece ends the call with the bytes done so far. From an
        // earlier piece it would leave a hole, so the call fails.
        if (uint32_t(got) < n) {
            if (pieceIndex + 1 == pieces.size())
                return int32_t(done);
            break;
        }
    }
    if (done == want)
        return int32_t(done);
    // A failed transfer leaves the position where it was.
    seek(int64_t(start), SeekSet);
    return -1;
}

// The same walk from `offset`, without moving the position.
template <int ReservedPieces, class PieceStream>
template <class Step>
int32_t CStreamChainReadOnly<ReservedPieces, PieceStream>::transferAt(uint32_t len, int64_t offset, Step step)
{
    // offset may equal total, which gives a zero-byte result.
    if (pieces.empty() || offset < 0 || uint64_t(offset) > total)
        return -1;
    uint64_t at = uint64_t(offset);
    uint64_t want = std::min<uint64_t>(len, total - at);
    uint64_t done = 0;
    if (want == 0)
        return 0;
    // Pieces are contiguous, so after the first piece inPiece is 0. For example, offset 180 in a
    // piece at start 100 with length 150 gives inPiece 80 and at most 70 bytes.
    for (uint32_t index = findPiece(at); done < want; ++index) {
        const ChainPiece& p = pieces[index];
        uint64_t inPiece = at + done - p.start;
        uint32_t n = uint32_t(std::min(want - done, p.length - inPiece));
        int32_t got = step(p.stream, done, n, p.offset + inPiece);
        if (got < 0 || uint32_t(got) > n)
            return -1;
        done += uint32_t(got);
        if (uint32_t(got) < n)
            return index + 1 == pieces.size() ? int32_t(done) : -1;
    }
    return int32_t(done);
}

template class CStreamChainReadOnly<1, IStream>;

// Both fillers start empty, and the owner sizes them before using them as pieces.
CStreamChain::CStreamChain() : zeroFiller(0), errorFiller(0, 0)
{
}

CStreamChain::~CStreamChain() = default;

int32_t CStreamChain::write(const void* buf, uint32_t len)
{
    // A piece over the zero filler accepts 0 bytes. That ends the write with the bytes done if it
    // is the last piece, and fails it otherwise. A failure also puts the position back.
    return transfer(len, [buf](IStream* s, uint64_t done, uint32_t n) {
        return s->write(static_cast<const uint8_t*>(buf) + done, n);
    });
}

int32_t CStreamChain::pokeAt(const void* buf, uint32_t len, int64_t offset)
{
    return transferAt(len, offset, [buf](IStream* s, uint64_t done, uint32_t n, uint64_t at) {
        return s->pokeAt(static_cast<const uint8_t*>(buf) + done, n, int64_t(at));
    });
}

} // namespace streams
