/*
 * Reads a binding file whole and turns it into bindings. load_endpoint_config reads the text with
 * read_config_text, then parse_endpoint_config splits each line with config_line_words and builds
 * one Endpoint_Binding per non-blank line, numbering lines from 1.
 */
#include "platform/rpc/endpoint_config.h"

#include <fstream>
#include <set>
#include <sstream>

std::vector<std::string> config_line_words(const std::string& line, std::string* error) {
  std::vector<std::string> w;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  size_t i = 0;
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) break;
    // '#' starts a comment only as the first word; later on the line it is part of a word.
    if (w.empty() && line[i] == '#') break;
    std::string word;
    while (i < line.size() && !blank(line[i])) {
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      // A quoted part joins the word around it: a"b c"d gives the one word "ab cd".
      for (++i;; ++i) {
        if (i == line.size()) {
          if (error) *error = "a quote is not closed";
          return {};
        }
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word += line[i];
      }
      ++i;
    }
    w.push_back(std::move(word));
  }
  return w;
}

bool parse_endpoint_config(const std::string& text, std::vector<Endpoint_Binding>& bindings,
                           std::string* error) {
  std::vector<Endpoint_Binding> out;
  std::set<std::string> methods;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::string why;
    const std::vector<std::string> w = config_line_words(line, &why);
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (!why.empty()) return fail(why);
    if (w.empty()) continue;
    if (w.size() < 3) return fail("expected <method> <library> <factory> [arguments]");
    if (!methods.insert(w[0]).second) return fail("method '" + w[0] + "' is bound twice");
    Endpoint_Binding b;
    b.method = w[0];
    b.library = w[1];
    b.factory = w[2];
    b.args.assign(w.begin() + 3, w.end());
    b.line = number;
    out.push_back(std::move(b));
  }
  // The caller's bindings change only when the whole text parses.
  bindings.swap(out);
  return true;
}

bool read_config_text(const std::string& path, std::string& text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  // One byte more than the limit is asked for, so that a larger file shows as gcount above the
  // limit; a file of exactly 1048576 bytes is still taken.
  text.assign(MAX_ENDPOINT_CONFIG_SIZE + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // A short read sets eof and fail but not bad, so only bad counts as a read error.
  if (in.bad() || static_cast<size_t>(in.gcount()) > MAX_ENDPOINT_CONFIG_SIZE) {
    if (error) *error = path + ": unreadable or larger than " + std::to_string(MAX_ENDPOINT_CONFIG_SIZE) + " bytes";
    return false;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  return true;
}

bool load_endpoint_config(const std::string& path, std::vector<Endpoint_Binding>& bindings,
                          std::string* error) {
  std::string text;
  if (!read_config_text(path, text, error)) return false;
  if (!parse_endpoint_config(text, bindings, error)) {
    // The path goes before "line N: why".
    if (error) *error = path + ", " + *error;
    return false;
  }
  return true;
}
