#ifndef BRT_YAJL_PARSER_H
#define BRT_YAJL_PARSER_H

#include <ace/Refcounted_Auto_Ptr.h>
#include <ace/Thread_Mutex.h>

#include "platform/yajl/yajl_handler.h"

// Base of a parser that builds a T from one JSON object, event by event.
template <typename T>
class YAJL_Parser : public YAJL_Handler {
 public:
  typedef ACE_Refcounted_Auto_Ptr<T, ACE_Thread_Mutex> Result;

  YAJL_Parser() : YAJL_Handler(Top_Level::OBJECT) {}
  ~YAJL_Parser() override {}

  // A new reference to the record, whatever the outcome of the parse.
  virtual Result result() = 0;

 protected:
  // Arrays are refused unless a parser takes them: ignored, an array under
  // a key that wants a string would leave its elements to overwrite that
  // string one after another.
  int handle_start_array_i() override { return refuse("array not expected here"); }
};

#endif
