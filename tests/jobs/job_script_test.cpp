// Scripts of a job: exit status and output lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/jobs/execute_script.h"

namespace {

TEST(JobScript, StatusAndLines) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::vector<std::string> lines;
  };
  // A line MAX_SCRIPT_LINE + 10 characters long; the "long line cut" case expects it trimmed to
  // exactly MAX_SCRIPT_LINE and the following line "after" still delivered whole.
  const std::string wide(MAX_SCRIPT_LINE + 10, 'x');
  const Case cases[] = {
      {"empty", "", true, {}},
      {"success", "true", true, {}},
      {"exit status", "echo a; exit 2", false, {"a"}},
      {"killed", "kill -9 $$", false, {}},
      {"both streams", "echo out; echo err >&2", true, {"out", "err"}},
      {"last line without newline", "printf 'a\\nb'", true, {"a", "b"}},
      {"empty lines kept", "printf '\\n\\nc\\n'", true, {"", "", "c"}},
      {"long line cut", "printf '%s\\nafter\\n' " + wide, true,
       {std::string(MAX_SCRIPT_LINE, 'x'), "after"}},
      {"no input", "read v; echo \"[$v]\"", true, {"[]"}},
      {"no shell found", "/nonexistent/program", false, {}},
  };
  // Each case checks the status always, and the captured lines except where the shell's message is
  // not fixed; stdout and stderr lines arrive through the same callback.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    EXPECT_EQ(execute_script(c.text, false, [&](const std::string& l) { lines.push_back(l); }), c.ok);
    if (std::string(c.name) == "no shell found") continue;  // the shell's own complaint varies
    EXPECT_EQ(lines, c.lines);
  }
  // Without a callback the output is dropped.
  EXPECT_TRUE(execute_script("echo dropped", false, nullptr));
}

}  // namespace
