/*
 * The object elements of an array, in order, skipping all others:
 *
 *   for (Object& o : array | json_spirit::get_obj) ...
 */
#ifndef JSON_SPIRIT_JSON_ARRAY_FILTER_H
#define JSON_SPIRIT_JSON_ARRAY_FILTER_H

#include <boost/iterator/filter_iterator.hpp>
#include <boost/iterator/transform_iterator.hpp>
#include <boost/range/iterator_range.hpp>

#include "platform/json_value/json_spirit_value.h"

namespace json_spirit {

// Lets a range-for walk only the object elements of an array: `array | get_obj` pairs a type test
// with a conversion, filter iterators skip elements whose type is not obj_type, and transform
// iterators hand each remaining element out as an Object reference.
struct Type_Checker {
  Value_type type;
  bool operator()(const Value& v) const { return v.type() == type; }
};

struct Get_Object_Helper {
  Object& operator()(Value& v) const { return v.get_obj(); }
};

template <typename Pred, typename Conv>
struct Pred_Conv_Pair {
  Pred pred;
  Conv conv;
};

inline constexpr Pred_Conv_Pair<Type_Checker, Get_Object_Helper> get_obj{Type_Checker{obj_type}, Get_Object_Helper{}};

typedef boost::filter_iterator<Type_Checker, Array::iterator> Object_Filter_Iterator;
// Naming Object& as the reference type makes the loop variable refer into the array, so changes
// reach its elements.
typedef boost::transform_iterator<Get_Object_Helper, Object_Filter_Iterator, Object&> Object_Range_Iterator;

inline boost::iterator_range<Object_Range_Iterator> operator|(
    Array& array, const Pred_Conv_Pair<Type_Checker, Get_Object_Helper>& pc) {
  // Construction already moves past leading non-objects; on an empty or object-free array it
  // equals `last`, so the loop body never runs.
  Object_Filter_Iterator first(pc.pred, array.begin(), array.end());
  Object_Filter_Iterator last(pc.pred, array.end(), array.end());
  return {Object_Range_Iterator(first, pc.conv), Object_Range_Iterator(last, pc.conv)};
}

}  // namespace json_spirit

#endif
