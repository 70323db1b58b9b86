/*
 * Compiles GenericMemoryStream's members once, for the default heap allocator.
 */
#include "streams/GenericMemoryStream.h"

#include "streams/GenericMemoryStreamImpl.h"

namespace streams {

template class GenericMemoryStream<memory::DefaultAllocator>;

} // namespace streams
