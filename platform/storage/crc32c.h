/*
 * CRC-32C (Castagnoli polynomial, reflected, initial and final value all
 * ones): the checksum of every chunk of a stored image. Computed by the
 * ISA-L library, which picks the fastest form the processor has; a table
 * form of our own holds it to the same values in tests.
 */
#ifndef PLATFORM_STORAGE_CRC32C_H
#define PLATFORM_STORAGE_CRC32C_H

#include <cstddef>
#include <cstdint>

namespace storage {

// The checksum of `length` bytes following those that gave `crc` (0 to
// start): crc32c(crc32c(0, a), b) == crc32c(0, a followed by b).
uint32_t crc32c(uint32_t crc, const void* data, size_t length);

// The table-driven form alone, so that tests can hold both to the same values.
uint32_t crc32c_portable(uint32_t crc, const void* data, size_t length);

}  // namespace storage

#endif
