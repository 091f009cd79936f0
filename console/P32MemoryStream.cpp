/*
 * A read-only stream buffer over bytes owned by the caller. The constructor makes the whole range
 * the get area. Both seek functions end in one absolute move of the get pointer, which refuses
 * output seeks and any target outside 0 to size.
 */
#include "console/P32MemoryStream.h"

namespace P32 {

P32MemoryStreamBuffer::P32MemoryStreamBuffer(const uint8_t* data, size_t size) {
    // The buffer is only ever read; std::streambuf wants non-const pointers.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
}

P32MemoryStreamBuffer::pos_type P32MemoryStreamBuffer::seekoff(off_type offset,
                                                               std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which) {
    // Only an input position exists, so a seek that asks for output alone fails with -1.
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    // For cur the base is the bytes already read, for end the total size: end with offset -2 on 10
    // bytes lands at 8.
    if (direction == std::ios_base::cur)
        base = gptr() - eback();
    else if (direction == std::ios_base::end)
        base = egptr() - eback();
    return seekpos(pos_type(base + offset), which);
}

P32MemoryStreamBuffer::pos_type P32MemoryStreamBuffer::seekpos(pos_type position,
                                                               std::ios_base::openmode which) {
    const off_type target = off_type(position);
    // Seeking exactly to the end is allowed and leaves nothing to read.
    if (!(which & std::ios_base::in) || target < 0 || target > egptr() - eback())
        return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return position;
}

P32MemoryStream::P32MemoryStream(const uint8_t* data, size_t size)
    : std::istream(nullptr), Buffer(data, size) {
    rdbuf(&Buffer);
}

}  // namespace P32
