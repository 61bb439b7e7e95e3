// One job source or options document through the four job parsers. The
// first byte picks the parser. Whatever the input, a parse never crashes,
// the record is always handed out, a successful parse's record writes back
// as text that parses again, and after that one round the text is stable
// (a compression name that names no method is written as given, so it
// reads back as no method again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ndmp/job/options_parsers.h"
#include "ndmp/job/source_parsers.h"
#include "platform/yajl/yajl_gen.h"

namespace {

template <typename P, typename R, typename Generate>
std::string written(P& parser, Generate generate) {
  auto result = parser.result();
  if (!result.get()) abort();
  YAJL_Gen w;
  generate(static_cast<R&>(*result), w.get());
  std::string text;
  if (!w.text(text)) abort();
  return text;
}

template <typename P, typename R>
void check(const char* data, size_t size) {
  auto gen = [](R& r, yajl_gen g) { r.generate(g); };
  P first;
  const bool ok = first.parse(data, size) == YAJL_Handler::PARSE_OK;
  const std::string text = written<P, R>(first, gen);
  if (!ok) return;
  P second;
  if (second.parse(text) != YAJL_Handler::PARSE_OK) abort();
  const std::string again = written<P, R>(second, gen);
  P third;
  if (third.parse(again) != YAJL_Handler::PARSE_OK) abort();
  if (written<P, R>(third, gen) != again) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  switch (data[0] % 4) {
    case 0:
      check<ndmp::Backup_Source_Parser, ndmp::Backup_Source>(text, size - 1);
      break;
    case 1:
      check<ndmp::Restore_Source_Parser, ndmp::Restore_Source>(text, size - 1);
      break;
    case 2:
      check<ndmp::Backup_Options_Parser, ndmp::Backup_Options>(text, size - 1);
      break;
    default:
      check<ndmp::Restore_Options_Parser, ndmp::Restore_Options>(text, size - 1);
  }
  return 0;
}
