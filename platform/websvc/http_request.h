// A request to the product server: method, path, query string and headers.
#ifndef PLATFORM_WEBSVC_HTTP_REQUEST_H
#define PLATFORM_WEBSVC_HTTP_REQUEST_H

#include <map>
#include <string>

// Methods by number, as callers pass them.
enum HTTP_Method { HTTP_METHOD_GET = 3, HTTP_METHOD_POST = 4 };

// Header values by name. Names come from the header index table.
class HTTP_Headers {
 public:
  // Sets the header of `index` (http_head_string); false, and nothing set,
  // for an index without a name or a value holding a line break or NUL.
  // Without `replace` an existing value is kept.
  bool put(int index, const std::string& value, bool replace);
  bool put(const std::string& name, const std::string& value, bool replace);

  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

class HTTP_Request {
 public:
  // `has_body`: the request carries a body (a POST; never a GET).
  HTTP_Request(int method, const std::string& path, bool has_body);

  int method() const { return method_; }
  const std::string& path() const { return path_; }
  // The query string without '?', which callers append pairs to.
  std::string& query_string_buffer() { return query_; }
  const std::string& query_string_buffer() const { return query_; }
  HTTP_Headers& headers() { return headers_; }
  const HTTP_Headers& headers() const { return headers_; }
  bool has_body() const { return has_body_; }

  // The path with the query string: a path that already ends a query with
  // '?' or holds pairs gets the buffer after it.
  std::string target() const;

 private:
  int method_;
  std::string path_;
  std::string query_;
  HTTP_Headers headers_;
  bool has_body_;
};

#endif
