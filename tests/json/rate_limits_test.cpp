// Rate-limit lists to and from JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brt/rate_controller.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/relative_time.h"

using namespace json_spirit;

// Lets EXPECT_EQ compare entries, and vectors of them, field by field.
static bool operator==(const Rate_Control_Entry& a, const Rate_Control_Entry& b) {
  return a.start_time == b.start_time && a.end_time == b.end_time &&
         a.max_bytes_per_second == b.max_bytes_per_second;
}

// gtest calls PrintTo to show entries in failure messages.
static void PrintTo(const Rate_Control_Entry& e, std::ostream* os) {
  *os << '{' << e.start_time << ", " << e.end_time << ", " << e.max_bytes_per_second << '}';
}

namespace {

// A parse failure is recorded and an empty array returned, so the reader is then given [].
Array parse_array(const std::string& text) {
  Value v;
  EXPECT_TRUE(parse_json(text, v)) << text;
  return v.type() == array_type ? v.get_array() : Array();
}

typedef std::vector<Rate_Control_Entry> Entries;
// Non-empty starting lists show whether a reader clears the list or keeps it.
const Entries stale{{1, 2, 3}, {4, 5, 6}};

struct Reading_Case {
  const char* name;
  std::string json;
  bool ok;
  Entries entries;
};

// Times are seconds of the day, 0 to 86399; a range whose end comes before its start is split at
// midnight, so 79200 to 21600 becomes 79200..86399 and 0..21600 with the same rate.
TEST(RateLimits, PlainReader) {
  const Reading_Case cases[] = {
      {"within one day", R"([{"start_time":3600,"end_time":7200,"max_bytes_per_second":1048576}])", true,
       {{3600, 7200, 1048576}}},
      {"across midnight", R"([{"start_time":79200,"end_time":21600,"max_bytes_per_second":1048576}])", true,
       {{79200, 86399, 1048576}, {0, 21600, 1048576}}},
      {"whole day", R"([{"start_time":0,"end_time":86399,"max_bytes_per_second":5}])", true, {{0, 86399, 5}}},
      {"end equals start", R"([{"start_time":100,"end_time":100,"max_bytes_per_second":5}])", true,
       {{100, 100, 5}}},
      {"rate above 2^32", R"([{"start_time":0,"end_time":1,"max_bytes_per_second":18446744073709551615}])",
       true, {{0, 1, UINT64_MAX}}},
      {"several in order",
       R"([{"start_time":10,"end_time":20,"max_bytes_per_second":1},
           {"start_time":30,"end_time":5,"max_bytes_per_second":2}])",
       true, {{10, 20, 1}, {30, 86399, 2}, {0, 5, 2}}},
      {"empty", "[]", true, {}},
      {"missing rate",
       R"([{"start_time":0,"end_time":1,"max_bytes_per_second":1},{"start_time":0,"end_time":1}])", false, {}},
      {"time as text", R"([{"start_time":"01:00","end_time":1,"max_bytes_per_second":1}])", false, {}},
      {"start past the day", R"([{"start_time":86400,"end_time":1,"max_bytes_per_second":1}])", false, {}},
      {"end past the day", R"([{"start_time":0,"end_time":4294967297,"max_bytes_per_second":1}])", false, {}},
      {"negative time", R"([{"start_time":-1,"end_time":1,"max_bytes_per_second":1}])", false, {}},
      {"negative rate", R"([{"start_time":0,"end_time":1,"max_bytes_per_second":-1}])", false, {}},
      {"element not an object", R"([{"start_time":0,"end_time":1,"max_bytes_per_second":1},7])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = stale;  // reading starts afresh
    EXPECT_EQ(array_to_rate_entries(parse_array(c.json), entries), c.ok);
    // On failure the list ends empty: in "missing rate" the second element fails, and even the
    // valid first entry is gone.
    EXPECT_EQ(entries, c.entries);
  }
}

// Same rules with times as text; "02:30:15" is 2*3600+30*60+15 = 9015.
TEST(RateLimits, LexicalReader) {
  const Reading_Case cases[] = {
      {"within one day", R"([{"start_time":"1:00","end_time":"02:30:15","max_bytes_per_second":9}])", true,
       {{3600, 9015, 9}}},
      {"across midnight", R"([{"start_time":"22:00","end_time":"06:00","max_bytes_per_second":1048576}])", true,
       {{79200, 86399, 1048576}, {0, 21600, 1048576}}},
      {"whole day", R"([{"start_time":"00:00","end_time":"23:59:59","max_bytes_per_second":5}])", true,
       {{0, 86399, 5}}},
      {"not a time", R"([{"start_time":"noon","end_time":"23:00","max_bytes_per_second":5}])", false, {}},
      {"hour 24", R"([{"start_time":"00:00","end_time":"24:00","max_bytes_per_second":5}])", false, {}},
      {"number instead of text", R"([{"start_time":0,"end_time":"01:00","max_bytes_per_second":5}])", false, {}},
      {"missing rate", R"([{"start_time":"00:00","end_time":"01:00"}])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = stale;
    EXPECT_EQ(lexical_time_array_to_rate_entries(parse_array(c.json), entries), c.ok);
    EXPECT_EQ(entries, c.entries);
  }
}

// Hours of one or two digits from 0 to 23, two-digit minutes and optional two-digit seconds below
// 60, with nothing else; "9:05" is 9*3600+5*60 = 32700.
TEST(RateLimits, RelativeTimes) {
  const struct {
    const char* text;
    bool ok;
    uint32_t seconds;
  } cases[] = {
      {"0:00", true, 0},       {"9:05", true, 32700},  {"23:59:59", true, 86399}, {"12:00:01", true, 43201},
      {"24:00", false, 0},     {"12:60", false, 0},    {"12:00:60", false, 0},   {"1:2", false, 0},
      {"", false, 0},          {"12:00:", false, 0},   {"+1:00", false, 0},      {"12-00", false, 0},
      {"123:00", false, 0},    {"12:00:00 ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t seconds = 777;
    EXPECT_EQ(relative_time_to_seconds(c.text, std::char_traits<char>::length(c.text), &seconds), c.ok);
    // A failed parse leaves the output as it was, so it stays 777.
    EXPECT_EQ(seconds, c.ok ? c.seconds : 777u);
  }
  uint32_t seconds = 0;
  // Only the first five characters, "01:00", are parsed.
  EXPECT_TRUE(relative_time_to_seconds("01:00trailing", 5, &seconds));  // only `length` characters count
  EXPECT_EQ(seconds, 3600u);
}

TEST(RateLimits, WrittenListsReadBackEqual) {
  Rate_Limits limits;
  // A rate of 2^40 checks that values beyond 32 bits survive the text round trip.
  limits.dest_rate_limits = {{79200, 86399, uint64_t{1} << 40}, {0, 21600, uint64_t{1} << 40}};
  limits.src_rate_limits = {{0, 86399, 1}};
  Object obj{{"other", 1}};
  // Adds both lists under their own keys next to the existing "other" key.
  limits.to_array_in_object(obj, false);

  // Through text and a file-like round trip.
  Value back;
  ASSERT_TRUE(parse_json(JSON_Dump(Value(obj)).str(), back));
  Rate_Limits read;
  // Reading replaces the stale list with exactly what was written.
  read.dest_rate_limits = stale;
  ASSERT_TRUE(read.from_array_in_object(back.get_obj(), false));
  EXPECT_EQ(read.dest_rate_limits, limits.dest_rate_limits);
  EXPECT_EQ(read.src_rate_limits, limits.src_rate_limits);
}

TEST(RateLimits, EmptyListsAndMissingOrBadKeys) {
  Rate_Limits limits;
  limits.dest_rate_limits = {{1, 2, 3}};
  Object skipped, kept;
  // With true an empty list's key is left out; with false it is written as [].
  limits.to_array_in_object(skipped, true);
  limits.to_array_in_object(kept, false);
  EXPECT_EQ(skipped.count(Rate_Limits::dest_key), 1u);
  EXPECT_EQ(skipped.count(Rate_Limits::src_key), 0u);
  ASSERT_EQ(kept.count(Rate_Limits::src_key), 1u);
  EXPECT_TRUE(kept.at(Rate_Limits::src_key) == Value(Array{}));
  EXPECT_STRNE(Rate_Limits::dest_key, Rate_Limits::src_key);

  // A missing key leaves its list; a key that is not an array fails and
  // leaves it too.
  Rate_Limits read;
  read.src_rate_limits = stale;
  // skipped holds only the dest key, so dest is read and src keeps its stale entries.
  EXPECT_TRUE(read.from_array_in_object(skipped, false));
  EXPECT_EQ(read.dest_rate_limits, (Entries{{1, 2, 3}}));
  EXPECT_EQ(read.src_rate_limits, stale);
  Object bad{{Rate_Limits::src_key, "none"}};
  EXPECT_FALSE(read.from_array_in_object(bad, true));
  EXPECT_EQ(read.src_rate_limits, stale);
}

}  // namespace
