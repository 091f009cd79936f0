// Byte strings the catalog tests build: random contents, their digest, little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testbytes {

std::string RandomBytes(size_t count, unsigned seed);
// Lower-case hex SHA-256, as the catalog gives it.
std::string Digest(const std::string& bytes);
void Put16(std::string& out, uint32_t v);
void Put32(std::string& out, uint32_t v);

}  // namespace testbytes
