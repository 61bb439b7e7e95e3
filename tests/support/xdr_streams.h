// Byte-level helpers for codec tests: code a value through a memory stream
// or through one record of a record-marking stream, and spell bytes in hex.
#pragma once

#include <rpc/rpc.h>

#include <optional>
#include <string>

namespace test {

// "0a0b" -> bytes; blanks are ignored so golden bytes can be grouped.
std::string unhex(const std::string& text);
std::string hex(const std::string& bytes);

template <typename F>
xdrproc_t proc(F* fn) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

std::optional<std::string> encode_mem(xdrproc_t proc, void* obj, size_t capacity = 1 << 20);
// True when the codec succeeded; `consumed` gets the bytes it took.
bool decode_mem(xdrproc_t proc, void* obj, const std::string& bytes, size_t* consumed = nullptr);

// `body` framed as one record of a single last fragment.
std::string as_record(const std::string& body);

// One whole record: its record marks and its bytes.
std::optional<std::string> encode_record(xdrproc_t proc, void* obj);
bool decode_record(xdrproc_t proc, void* obj, const std::string& record);

}  // namespace test
