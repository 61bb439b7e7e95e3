// A DMA whose records are written by hand, word by word as XDR lays them
// out, so that a test can send what our own encoder never would and read
// the server's answers without our decoder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>

namespace raw_dma {

// Big-endian 32-bit words.
std::string words(std::initializer_list<uint32_t> values);
// An XDR string: its length, its bytes, zeros to a whole word.
std::string xdr_text(const std::string& text);
// One whole record: a request header and `body` as given.
std::string request_record(uint32_t message, uint32_t sequence, const std::string& body);
// The 32-bit word at `index` (header words 0-5: sequence, time stamp,
// type, message, reply sequence, error).
uint32_t word_at(const std::string& data, size_t index);

bool send_all(int fd, const std::string& bytes);
// The next whole record on `fd`, marks removed; empty at the end of the
// stream or when nothing comes within `timeout_ms`.
std::string read_record(int fd, int timeout_ms);
// Sends the request and reads the next record, whatever it is.
std::string call(int fd, uint32_t message, uint32_t sequence, const std::string& body, int timeout_ms);
// Logs in with the tape server's account by text; the reply body's error,
// or -1.
int log_in(int fd, uint32_t sequence, int timeout_ms);

}  // namespace raw_dma
