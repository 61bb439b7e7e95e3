// Name tables: lookups by name with exact and prefix lengths and by value,
// on the priority table that the child log-line handler uses.
#include <gtest/gtest.h>

#include <ace/Log_Priority.h>

#include "brt/inline_util.h"
#include "brt/key_value.h"

namespace {

const Key2_Value_T<ACE_Log_Priority> levels[] = {
    {"LM_SHUTDOWN", 11, LM_SHUTDOWN}, {"LM_TRACE", 8, LM_TRACE},
    {"LM_DEBUG", 8, LM_DEBUG},        {"LM_INFO", 7, LM_INFO},
    {"LM_NOTICE", 9, LM_NOTICE},      {"LM_WARNING", 10, LM_WARNING},
    {"LM_STARTUP", 10, LM_STARTUP},   {"LM_ERROR", 8, LM_ERROR},
    {"LM_CRITICAL", 11, LM_CRITICAL}, {"LM_ALERT", 8, LM_ALERT},
    {"LM_EMERGENCY", 12, LM_EMERGENCY}, {"LM_MAX", 6, LM_MAX},
    {nullptr, 0, LM_EMERGENCY},
};

const Key2_Value_T<ACE_Log_Priority>* const end_row = &levels[sizeof levels / sizeof levels[0] - 1];

struct Name_Case {
  const char* name;
  size_t len;
  const char* row;  // key of the row found; nullptr = the end row
};

TEST(Key_Value, LookupByName) {
  const Name_Case cases[] = {
      {"LM_INFO", 7, "LM_INFO"},
      {"LM_INF", 6, nullptr},          // a prefix of a name is not the name
      {"LM_INFOX", 7, "LM_INFO"},      // only the first len characters count
      {"LM_INFO", 8, nullptr},         // nor is a longer length
      {"LM_DEBUG", 8, "LM_DEBUG"},     // among rows of equal length
      {"LM_ERROR", 8, "LM_ERROR"},
      {"LM_ALERT", 8, "LM_ALERT"},
      {"LM_MAX", 6, "LM_MAX"},
      {"LM_EMERGENCY", 12, "LM_EMERGENCY"},
      {"lm_debug", 8, nullptr},
      {"LM_INF\0", 7, nullptr},        // NUL is no wildcard
      {"", 0, nullptr},
      {nullptr, 7, nullptr},
  };
  for (const Name_Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + "/" + std::to_string(c.len));
    const Key2_Value_T<ACE_Log_Priority>* row = get_key_value_entry(levels, c.name, c.len);
    if (c.row == nullptr) {
      EXPECT_EQ(row, end_row);
      EXPECT_EQ(row->value, LM_EMERGENCY);
    } else {
      ASSERT_NE(row->key, nullptr);
      EXPECT_STREQ(row->key, c.row);
    }
  }
}

TEST(Key_Value, LookupByValue) {
  const struct {
    ACE_Log_Priority value;
    const char* row;
  } cases[] = {
      {LM_INFO, "LM_INFO"},
      {LM_SHUTDOWN, "LM_SHUTDOWN"},
      {LM_EMERGENCY, "LM_EMERGENCY"},  // the first of the rows holding it
      {static_cast<ACE_Log_Priority>(0x800), nullptr},
  };
  for (const auto& c : cases) {
    const Key2_Value_T<ACE_Log_Priority>* row = get_key_value_entry(levels, c.value);
    if (c.row == nullptr)
      EXPECT_EQ(row, end_row);
    else
      EXPECT_STREQ(row->key, c.row);
  }

  const Key2_Value_T<unsigned> bits[] = {{"a", 1, 1u}, {"b", 1, 2u}, {nullptr, 0, 0u}};
  EXPECT_STREQ(get_key_value_entry(bits, 2)->key, "b");
  EXPECT_EQ(get_key_value_entry(bits, 4), &bits[2]);
}

TEST(Inline_Util, ToLower) {
  const struct {
    char in, out;
  } cases[] = {
      {'A', 'a'}, {'Z', 'z'}, {'M', 'm'}, {'a', 'a'}, {'z', 'z'}, {'@', '@'},
      {'[', '['}, {'`', '`'}, {'{', '{'}, {'0', '0'}, {'\0', '\0'}, {'\xC0', '\xC0'},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << static_cast<int>(c.in);
}

}  // namespace
