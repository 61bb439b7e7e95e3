/*
 * The endpoint's configuration file: which handler serves each JSON-RPC
 * method. One binding per line, words separated by blanks; '#' starts a
 * comment line:
 *
 *   <method> <library> <factory> [<init argument> ...]
 *
 *   ndmp.fs_info  /opt/lib/libtapeagent.so  _make_JSON_RPC_NDMP_FSInfo_Handler  reply_time_limit_ms=60000
 *
 * The library is opened with dlopen (a name without '/' is searched for as
 * dlopen does), the factory is looked up in it by that exported name, and
 * the handler gets the init arguments.
 */
#ifndef PLATFORM_RPC_ENDPOINT_CONFIG_H
#define PLATFORM_RPC_ENDPOINT_CONFIG_H

#include <string>
#include <vector>

struct Endpoint_Binding {
  std::string method;
  std::string library;
  std::string factory;
  std::vector<std::string> args;
  int line = 0;  // of its line in a configuration file; 0: none
};

// A configuration file is read whole only up to this size.
const size_t MAX_ENDPOINT_CONFIG_SIZE = 1024 * 1024;

// Reads a configuration file whole, up to MAX_ENDPOINT_CONFIG_SIZE bytes;
// false with `error` saying why.
bool read_config_text(const std::string& path, std::string& text, std::string* error);

// The blank-separated words of one configuration line; none for a blank
// line or a comment. A part in double quotes keeps its blanks (a path
// with a blank in it), and in it \" and \\ stand for " and \. A quote left
// open sets `error` and gives no words.
std::vector<std::string> config_line_words(const std::string& line, std::string* error = nullptr);

// False with `error` saying where and why; a method bound twice is an error.
bool parse_endpoint_config(const std::string& text, std::vector<Endpoint_Binding>& bindings,
                           std::string* error);
bool load_endpoint_config(const std::string& path, std::vector<Endpoint_Binding>& bindings,
                          std::string* error);

#endif
