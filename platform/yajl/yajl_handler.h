#ifndef PLATFORM_YAJL_YAJL_HANDLER_H
#define PLATFORM_YAJL_YAJL_HANDLER_H

#include <cstddef>
#include <string>

// Streaming JSON handler: a document fed to parse() arrives as calls of the
// handle_*_i members, in document order. Each returns 1 to go on and 0 to
// stop the parse. Texts come with their length and are not terminated.
class YAJL_Handler {
 public:
  enum Parse_Status {
    PARSE_OK = 0,
    PARSE_CANCELLED = 1,  // a handler returned 0
    PARSE_ERROR = 2       // bad JSON, or a document this handler refuses
  };

  // What the top level of a document may be.
  enum class Top_Level { ANY, OBJECT };

  // Containers nested deeper than this are refused, so hostile input
  // cannot make the parser (or a handler's frame stack) grow without end.
  static constexpr unsigned MAX_DEPTH = 128;

  explicit YAJL_Handler(Top_Level top = Top_Level::ANY);
  virtual ~YAJL_Handler();

  YAJL_Handler(const YAJL_Handler&) = delete;
  YAJL_Handler& operator=(const YAJL_Handler&) = delete;

  // Parses one whole document (strict: no comments, UTF-8 checked, no
  // unpaired surrogate escapes, nothing after the value) and completes the
  // parse, so truncated text fails.
  Parse_Status parse(const char* text, size_t len);
  Parse_Status parse(const std::string& text) { return parse(text.data(), text.size()); }

  // Why the last parse did not succeed; empty after a success.
  const std::string& error() const { return error_; }

 protected:
  virtual int handle_null_i();
  virtual int handle_boolean_i(bool value);
  virtual int handle_integer_i(long long value);
  virtual int handle_double_i(double value);
  // Every number arrives here as its text; this one passes it on to
  // handle_integer_i, handle_unsigned_integer_i or handle_double_i, and
  // refuses a number out of range.
  virtual int handle_number_i(const char* text, size_t len);
  virtual int handle_string_i(const char* text, size_t len);
  virtual int handle_start_map_i();
  virtual int handle_map_key_i(const char* text, size_t len);
  virtual int handle_end_map_i();
  virtual int handle_start_array_i();
  virtual int handle_end_array_i();
  // An integer above the range of long long that fits in 64 bits unsigned.
  virtual int handle_unsigned_integer_i(unsigned long long value);

  // Stops the parse (PARSE_CANCELLED) with a reason that error() gives.
  int stop(const std::string& why);
  // Refuses the document (PARSE_ERROR) with a reason that error() gives.
  int refuse(const std::string& why);

 private:
  struct Events;  // the C callbacks

  // Checks a value that is about to start; 0 refuses it.
  int admit(bool is_object);
  // Refuses a string or key that is not well-formed UTF-8 once decoded.
  int checked(const char* text, size_t len);
  // Counts the containers open around the next event.
  int enter();
  int leave();

  Top_Level top_;
  unsigned depth_;
  bool refused_;  // refused rather than stopped
  std::string error_;
};

#endif
