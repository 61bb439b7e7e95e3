// Opening the simulated tape from description files, and the tape
// operations on the open image.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/json_value/json_reader.h"
#include "support/log_capture.h"
#include "tape_session_fixture.h"

namespace test {
namespace {

// `to` as a new name of the file `from` (a copy where links fail).
void link_or_copy(const std::string& from, const std::string& to) {
  // Removes any old `to` first, since link refuses a name that already exists; the result is
  // ignored because usually nothing is there.
  unlink(to.c_str());
  // On success both names share one file and nothing is copied; any failure of link falls through
  // to the byte copy below.
  if (link(from.c_str(), to.c_str()) == 0) return;
  std::ifstream in(from, std::ios::binary);
  // The unnamed output stream truncates `to`, takes every byte of `in`, and is closed at the end
  // of the statement.
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}

// Re-exports the fixture's protected members as public so that the capture-less lambdas in
// DESCRIPTION_CASES, which only get the test object, can reach them.
class Tape_Open_Test : public Tape_Session_Test {
 public:
  using Tape_Session_Test::description;
  using Tape_Session_Test::dir_;
  using Tape_Session_Test::tmp_;
  using Tape_Session_Test::write_description;
};

// One row of the DescriptionFiles table: how to make the device, the open mode and the error the
// open must give.
struct Description_Case {
  const char* label;
  // Makes the device name handed to TAPE_OPEN.
  std::function<std::string(Tape_Open_Test&)> device;
  // Passed unchanged to tape_open; elsewhere in this file mode 2 is followed by writes and mode 1
  // by reads.
  int mode;
  ndmp9_error expected;
};

// Writes `text` as it stands, valid JSON or not, and returns the file's path.
std::string with_text(Tape_Open_Test& t, const std::string& text) { return t.write_description(text); }

// Spliced into hand-built rows; "job" is the folder below tmp_ where summaries go, as the clean-up
// in DescriptionFiles shows.
const std::string KEYS = "\"subdir\": \"sub\", \"definition_uuid\": \"job\"";

// Every row runs in one fixture, in this order, so files made by earlier rows stay in tmp_ for
// later ones.
const Description_Case DESCRIPTION_CASES[] = {
    {"complete", [](Tape_Open_Test& t) { return t.write_description(t.description()); }, 2, NDMP9_NO_ERR},
    {"missing access key",
     [](Tape_Open_Test& t) { return with_text(t, "{\"name\": \"i\", " + KEYS + ", \"mounted_devices\": {}}"); }, 2,
     NDMP9_ILLEGAL_ARGS_ERR},
    {"missing mounted devices",
     [](Tape_Open_Test& t) { return with_text(t, "{\"name\": \"i\", " + KEYS + ", \"access_key\": \"k\"}"); }, 2,
     NDMP9_ILLEGAL_ARGS_ERR},
    {"mounted device not a string",
     [](Tape_Open_Test& t) {
       // The map is present but holds a number where a string is needed.
       return with_text(t, "{\"name\": \"i\", " + KEYS + ", \"mounted_devices\": {\"a\": 1}, \"access_key\": \"k\"}");
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"not JSON", [](Tape_Open_Test& t) { return with_text(t, "{\"name\": "); }, 2, NDMP9_ILLEGAL_ARGS_ERR},
    {"array at the top", [](Tape_Open_Test& t) { return with_text(t, "[{\"name\": \"i\"}]"); }, 2,
     NDMP9_ILLEGAL_ARGS_ERR},
    {"wrong type among the first five is ignored",
     [](Tape_Open_Test& t) {
       // pool_uuid is a number and device_uuid an array, yet the open must still succeed.
       return with_text(t, "{\"pool_uuid\": 5, \"device_uuid\": [], \"name\": \"i\", " + KEYS +
                               ", \"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_NO_ERR},
    {"wrong type of a later key",
     [](Tape_Open_Test& t) {
       // max_seconds_retry as the string "600" rather than a number fails the open.
       return with_text(t, "{\"name\": \"i\", " + KEYS +
                               ", \"max_seconds_retry\": \"600\", \"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"name climbing out", [](Tape_Open_Test& t) { return t.write_description(t.description("../x")); }, 2,
     NDMP9_ILLEGAL_ARGS_ERR},
    {"name of two parts", [](Tape_Open_Test& t) { return t.write_description(t.description("a/b")); }, 1,
     NDMP9_ILLEGAL_ARGS_ERR},
    {"subdir climbing out",
     [](Tape_Open_Test& t) {
       // Refused even for a mode 1 open, so the folder check does not depend on writing.
       return with_text(t, "{\"name\": \"i\", \"subdir\": \"..\", \"definition_uuid\": \"job\", "
                           "\"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     1, NDMP9_ILLEGAL_ARGS_ERR},
    {"subdir of a chain's three folders",
     [](Tape_Open_Test& t) {
       // Same name "i" as the mixed-types row; that row's summary is removed after its close, so
       // this write finds the name free.
       return with_text(t, "{\"name\": \"i\", \"subdir\": \"src/res/inc\", \"definition_uuid\": \"job\", "
                           "\"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_NO_ERR},
    {"subdir with an empty part",
     [](Tape_Open_Test& t) {
       // "src//inc" has an empty part between the slashes.
       return with_text(t, "{\"name\": \"i\", \"subdir\": \"src//inc\", \"definition_uuid\": \"job\", "
                           "\"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"absolute subdir",
     [](Tape_Open_Test& t) {
       // A leading slash is refused even though the folder it names may exist.
       return with_text(t, "{\"name\": \"i\", \"subdir\": \"/src\", \"definition_uuid\": \"job\", "
                           "\"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"subdir climbing out past a folder",
     [](Tape_Open_Test& t) {
       // The first part is a plain folder, but the two ".." parts end one level above subdir's
       // root.
       return with_text(t, "{\"name\": \"i\", \"subdir\": \"src/../..\", \"definition_uuid\": \"job\", "
                           "\"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"summary folder climbing out",
     [](Tape_Open_Test& t) {
       // definition_uuid names the summary folder, so "../.." would place summaries outside tmp_.
       return with_text(t, "{\"name\": \"i\", \"subdir\": \"sub\", \"definition_uuid\": \"../..\", "
                           "\"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"run's summary folder climbing out",
     [](Tape_Open_Test& t) {
       // run_uuid is checked as a folder name just like definition_uuid.
       return with_text(t, "{\"name\": \"i\", \"subdir\": \"sub\", \"definition_uuid\": \"job\", "
                           "\"run_uuid\": \"../x\", \"mounted_devices\": {}, \"access_key\": \"k\"}");
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"a FIFO",
     [](Tape_Open_Test& t) {
       // A FIFO is no regular file; its content is never written, so only its kind can make the
       // open fail.
       const std::string path = t.tmp_ + "/fifo.json";
       mkfifo(path.c_str(), 0600);
       return path;
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"a folder", [](Tape_Open_Test& t) { return t.tmp_; }, 2, NDMP9_ILLEGAL_ARGS_ERR},
    {"outside the temporary folder",
     [](Tape_Open_Test& t) {
       // The description's text is valid; only its place, moved from tmp_ into dir_, must make the
       // open fail.
       const std::string path = t.dir_.file("outside.json");
       const std::string inside = t.write_description(t.description());
       rename(inside.c_str(), path.c_str());
       return path;
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"climbing out of the temporary folder",
     [](Tape_Open_Test& t) {
       const std::string inside = t.write_description(t.description());
       rename(inside.c_str(), t.dir_.file("outside.json").c_str());
       // The path starts with tmp_, but its ".." parts lead out of it, so a check by prefix alone
       // would pass it.
       return t.tmp_ + "/../../../../../outside.json";
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"a link to a file outside",
     [](Tape_Open_Test& t) {
       // The file behind the link is valid and lies outside tmp_; the open must judge the link's
       // target, not its name.
       const std::string inside = t.write_description(t.description());
       rename(inside.c_str(), t.dir_.file("outside.json").c_str());
       const std::string link = t.tmp_ + "/link.json";
       // The symlink's result is not checked; a failed link leaves a missing file, which the row
       // also expects to be refused.
       symlink(t.dir_.file("outside.json").c_str(), link.c_str());
       return link;
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"a device", [](Tape_Open_Test&) { return std::string("/dev/zero"); }, 1, NDMP9_ILLEGAL_ARGS_ERR},
    {"too large",
     [](Tape_Open_Test& t) {
       // Inserting after the opening brace keeps the text valid JSON: a pad member of 2 * 1024 *
       // 1024 = 2097152 bytes, so size alone fails it.
       std::string text = t.description();
       text.insert(1, "\"pad\": \"" + std::string(2 * 1024 * 1024, 'x') + "\", ");
       return with_text(t, text);
     },
     2, NDMP9_ILLEGAL_ARGS_ERR},
    {"missing", [](Tape_Open_Test& t) { return t.tmp_ + "/none.json"; }, 2, NDMP9_ILLEGAL_ARGS_ERR},
};

TEST_F(Tape_Open_Test, DescriptionFiles) {
  for (const Description_Case& c : DESCRIPTION_CASES) {
    SCOPED_TRACE(c.label);
    // The row's lambda takes a non-const reference, hence the named alias.
    Tape_Open_Test& self = *this;
    const std::string device = c.device(self);
    // The same tape object serves every row, so a failed open must leave nothing open for the next
    // row.
    EXPECT_EQ(tape().tape_open(device.c_str(), c.mode), c.expected);
    if (c.expected == NDMP9_NO_ERR) {
      EXPECT_TRUE(tape().is_tape_open());
      EXPECT_EQ(tape().tape_close(), NDMP9_NO_ERR);
      // Taken away, as the job does once it has read it: images of one
      // name in other folders follow.
      std::error_code ignored;
      // The error_code overloads make a missing job folder end the loop quietly instead of
      // throwing.
      for (const auto& e : std::filesystem::directory_iterator(tmp_ + "/job", ignored))
        if (e.path().extension() == ".sum") std::filesystem::remove(e.path(), ignored);
    } else {
      EXPECT_FALSE(tape().is_tape_open());
    }
  }
  // Nothing was written outside the pool and the job's folder.
  EXPECT_NE(access(dir_.file("i.sum").c_str(), F_OK), 0);
}

// The second description has no name, subdir or job, yet its read returns the three records just
// written, so the open takes the image of the previous open.
TEST_F(Tape_Open_Test, OnlyTheTwoRequiredKeysKeepThePreviousPlace) {
  // 65536 bytes, so three writes make 3 * 65536 = 196608, the set_size checked below.
  const Bytes record = pattern_bytes(65536, 2);
  ASSERT_EQ(tape().tape_open(write_description(description()).c_str(), 2), NDMP9_NO_ERR);
  unsigned long done = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tape().tape_write(reinterpret_cast<const char*>(record.data()), record.size(), &done), NDMP9_NO_ERR);
    EXPECT_EQ(done, record.size());
  }
  ASSERT_EQ(tape().tape_close(), NDMP9_NO_ERR);
  json_spirit::Value summary;
  ASSERT_TRUE(json_spirit::load_json(summary_file("image").c_str(), summary));
  EXPECT_EQ(summary.get_obj().at("set_size").get_uint64(), 196608u);
  // Removing the summary now makes the check after the read show that the read made none.
  ASSERT_EQ(unlink(summary_file("image").c_str()), 0);

  // Read back through a description with nothing but the two keys.
  const std::string bare = write_description("{\"mounted_devices\": {}, \"access_key\": \"k\"}", "bare.json");
  ASSERT_EQ(tape().tape_open(bare.c_str(), 1), NDMP9_NO_ERR);
  Bytes buf(65536);
  char* into = reinterpret_cast<char*>(buf.data());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tape().tape_read(into, buf.size(), &done), NDMP9_NO_ERR);
    EXPECT_TRUE(buf == record);
  }
  // The fourth read finds the image's end: EOF with no bytes.
  EXPECT_EQ(tape().tape_read(into, buf.size(), &done), NDMP9_EOF_ERR);
  EXPECT_EQ(done, 0u);
  unsigned long resid = 0;
  // Writing a file mark on a tape opened for reading is refused.
  EXPECT_EQ(tape().tape_mtio(NDMP9_MTIO_EOF, 1, &resid), NDMP9_PERMISSION_ERR);
  ASSERT_EQ(tape().tape_close(), NDMP9_NO_ERR);
  // A tape read writes no summary.
  EXPECT_NE(access(summary_file("image").c_str(), F_OK), 0);
}

TEST_F(Tape_Open_Test, PositioningOperations) {
  unsigned long resid = 99;
  // resid starts at 99 so that the rows below show each call sets it.
  EXPECT_EQ(tape().tape_mtio(NDMP9_MTIO_REW, 1, &resid), NDMP9_DEV_NOT_OPEN_ERR);
  ASSERT_EQ(tape().tape_open(write_description(description()).c_str(), 2), NDMP9_NO_ERR);
  // Only the first byte is 1; the other 511 are zero.
  const char record[512] = {1};
  unsigned long done = 0;
  ASSERT_EQ(tape().tape_write(record, sizeof record, &done), NDMP9_NO_ERR);
  struct Row {
    ndmp9_tape_mtio_op op;
    ndmp9_error error;
    unsigned long resid;
  };
  // Skips of files or records are refused and leave all 3 of the count as residue; marks, rewind
  // and offline take all 3 and leave 0.
  const Row rows[] = {
      {NDMP9_MTIO_FSF, NDMP9_ILLEGAL_ARGS_ERR, 3}, {NDMP9_MTIO_BSF, NDMP9_ILLEGAL_ARGS_ERR, 3},
      {NDMP9_MTIO_FSR, NDMP9_ILLEGAL_ARGS_ERR, 3}, {NDMP9_MTIO_BSR, NDMP9_ILLEGAL_ARGS_ERR, 3},
      {NDMP9_MTIO_EOF, NDMP9_NO_ERR, 0},           {NDMP9_MTIO_REW, NDMP9_NO_ERR, 0},
      // Taking the tape offline succeeds whole: a control agent that ejects
      // must not see a residue.
      {NDMP9_MTIO_OFF, NDMP9_NO_ERR, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.op);
    EXPECT_EQ(tape().tape_mtio(r.op, 3, &resid), r.error);
    EXPECT_EQ(resid, r.resid);
  }
  // The state is read only after the sync; after the rewind and offline the block number is 0.
  tape().tape_sync_state();
  EXPECT_EQ(tape().tape_state()->blockno.value, 0u);
  // The offline row did not close the tape: a second open is refused and the close still succeeds.
  EXPECT_EQ(tape().tape_open(write_description(description()).c_str(), 2), NDMP9_DEVICE_OPENED_ERR);
  EXPECT_EQ(tape().tape_close(), NDMP9_NO_ERR);
}

// A description swapped for a link to one outside the folder while the
// tape opens: what is read is always what was checked.
TEST_F(Tape_Open_Test, ADescriptionSwappedDuringTheOpenIsNeverReadFromOutside) {
  // Two 512-byte images of different patterns, so a read that returns `outside` proves the far
  // description was used.
  const Bytes inside = pattern_bytes(512, 21), outside = pattern_bytes(512, 22);
  store_image("inside", inside, 512);
  store_image("outside", outside, 512);
  const std::string device = tmp_ + "/tape.json";
  const std::string good = write_description(description("inside"), "good.json");
  // The far description lies in dir_, outside tmp_, and names the image "outside".
  const std::string far = dir_.file("far.json");
  std::ofstream(far) << description("outside");
  const std::string link = tmp_ + "/link.json";
  ASSERT_EQ(symlink(far.c_str(), link.c_str()), 0);
  // A fresh name that link_or_copy fills before rename moves it onto `device`, so `device` always
  // names a complete file.
  const std::string spare_good = tmp_ + "/spare.json";

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // The name flips between a regular description and the link to the
    // far one, each put in place whole by rename.
    for (bool flip = false; !stop; flip = !flip) {
      if (flip) {
        link_or_copy(good, spare_good);
        rename(spare_good.c_str(), device.c_str());
      } else {
        // The old l2.json is removed first because symlink refuses an existing name.
        unlink((tmp_ + "/l2.json").c_str());
        symlink(far.c_str(), (tmp_ + "/l2.json").c_str());
        // rename replaces `device` in one step, so the open sees either the regular file or the
        // link, never no file.
        rename((tmp_ + "/l2.json").c_str(), device.c_str());
      }
    }
  });
  int opened = 0, from_outside = 0;
  // Opens that fail, as when the link is in place, are skipped; only successful opens are read.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (tape().tape_open(device.c_str(), Client_IO_Base::OPEN_READ) != NDMP9_NO_ERR) continue;
    ++opened;
    Bytes got(512);
    unsigned long done = 0;
    EXPECT_EQ(tape().tape_read(reinterpret_cast<char*>(got.data()), got.size(), &done), NDMP9_NO_ERR);
    // The bool adds 0 or 1.
    from_outside += got == outside;
    EXPECT_EQ(tape().tape_close(), NDMP9_NO_ERR);
  }
  // Set before join, or the swapper loops for ever.
  stop = true;
  swapper.join();
  // At least one open must succeed, or the zero below proves nothing.
  EXPECT_GT(opened, 0);
  EXPECT_EQ(from_outside, 0);
}

TEST_F(Tape_Open_Test, AWriteOpenOfAPublishedImageNamesIt) {
  store_image("image", pattern_bytes(512, 23), 512);
  // Started before the open so that the lines logged during it are caught.
  Log_Capture log;
  EXPECT_EQ(tape().tape_open(write_description(description()).c_str(), Client_IO_Base::OPEN_WRITE),
            NDMP9_WRITE_PROTECT_ERR);
  EXPECT_FALSE(tape().is_tape_open());
  bool found = false;
  // The log names the image by its folder and name, "sub/image".
  for (const Log_Line& l : log.lines()) found = found || l.text.find("image sub/image is published") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(Tape_Open_Test, CloseWithoutATapeNamesStateZero) {
  Log_Capture log;
  // With no tape open the close is refused and the log gives the state as 0.
  EXPECT_EQ(tape().tape_close(), NDMP9_DEV_NOT_OPEN_ERR);
  bool found = false;
  for (const Log_Line& l : log.lines())
    found = found || l.text.find("Failed to close tape: state 0 is incorrect") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(Tape_Open_Test, CloseWhileTheMoverRunsIsRefused) {
  ASSERT_EQ(tape().tape_open(write_description(description()).c_str(), 2), NDMP9_NO_ERR);
  // A READ-mode mover takes the stream from the network and writes it to the tape.
  const ndmp9_addr addr = listen(NDMP9_MOVER_MODE_READ);
  // 3 * 10240 = 30720 bytes, whole records, so the image read back equals the data with no
  // padding.
  const Bytes data = pattern_bytes(3 * 10240, 4);
  // The filer keeps its stream open, so the mover is still running when
  // the close comes.
  std::unique_ptr<Filer> filer = Filer::holder(addr, data);
  // Waits until every byte is moved or the mover halts; the next line then fails the test if it
  // halted.
  ASSERT_TRUE(pump([&] { return tape().mover_state()->bytes_moved == data.size() || tape().is_mover_halt(); }));
  ASSERT_TRUE(tape().is_mover_active());
  // Refused while the mover is active, and the tape state stays MOVER.
  EXPECT_EQ(tape().tape_close(), NDMP9_ILLEGAL_STATE_ERR);
  tape().tape_sync_state();
  EXPECT_EQ(tape().tape_state()->state, NDMP9_TAPE_STATE_MOVER);
  // Lets the filer end its stream, which halts the mover with CONNECT_CLOSED.
  filer->release();
  ASSERT_TRUE(pump([&] { return tape().is_mover_halt(); }));
  filer->join();
  EXPECT_EQ(tape().mover_state()->halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
  // The mover is stopped before the close, which then succeeds and publishes the image.
  tape().mover_stop();
  EXPECT_EQ(tape().tape_close(), NDMP9_NO_ERR);
  bool ok = false;
  EXPECT_TRUE(read_image("image", &ok) == data);
  EXPECT_TRUE(ok);
}

// Names at the edge of what the files made from them allow (a folder entry
// holds 255 bytes): the image, "<name>.sum" of its summary, the job's
// folder, each folder of subdir, and ".<file>.lock" of the description. The longest of each works end to end; one byte more is
// refused at the open, before any record could be sent.
struct Name_Case {
  const char* label;
  std::string name;
  std::string job;
  std::string subdir;
  std::string file;  // the description's
  int mode;
  ndmp9_error expected;
};

TEST_F(Tape_Open_Test, NamesTooLongForTheFilesMadeFromThemAreRefusedAtTheOpen) {
  const std::string longest_folder(255, 'f');
  const Name_Case cases[] = {
      {"image name, written", std::string(251, 'w'), "job", "sub", "tape.json", 2, NDMP9_NO_ERR},
      {"image name, written, one more", std::string(252, 'w'), "job", "sub", "tape.json", 2,
       NDMP9_ILLEGAL_ARGS_ERR},
      {"image name, read", std::string(255, 'r'), "job", "sub", "tape.json", 1, NDMP9_NO_ERR},
      {"image name, read, one more", std::string(256, 'r'), "job", "sub", "tape.json", 1, NDMP9_ILLEGAL_ARGS_ERR},
      {"definition id", "by-job", std::string(255, 'j'), "sub", "tape.json", 2, NDMP9_NO_ERR},
      {"definition id, one more", "by-job", std::string(256, 'j'), "sub", "tape.json", 2, NDMP9_ILLEGAL_ARGS_ERR},
      {"folder of subdir", "in-folder", "job", "sub/" + longest_folder, "tape.json", 2, NDMP9_NO_ERR},
      {"folder of subdir, one more", "in-folder", "job", "sub/" + longest_folder + "f", "tape.json", 2,
       NDMP9_ILLEGAL_ARGS_ERR},
      {"description file", "by-file", "job", "sub", std::string(244, 'd') + ".json", 2, NDMP9_NO_ERR},
      {"description file, one more", "by-file", "job", "sub", std::string(245, 'd') + ".json", 2,
       NDMP9_ILLEGAL_ARGS_ERR},
  };
  const Bytes record = pattern_bytes(10240, 27);
  for (const Name_Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Where the image lies, as the pool helpers name it below "sub".
    const std::string below_sub = c.subdir.size() > 4 ? c.subdir.substr(4) + "/" + c.name : c.name;
    // A read needs an image in place; a 256-byte name cannot be stored, and that open is refused
    // anyway.
    if (c.mode == 1 && c.name.size() <= 255) store_image(below_sub, record, record.size());
    const std::string device = write_description(
        "{\"pool_uuid\": \"p1\", \"device_uuid\": \"d1\", \"definition_uuid\": \"" + c.job + "\", \"subdir\": \"" +
            c.subdir + "\", \"name\": \"" + c.name + "\", \"mounted_devices\": {}, \"access_key\": \"k\"}",
        c.file);
    // ASSERT stops the test at the first row that differs, so later rows do not run on a tape left
    // open.
    ASSERT_EQ(tape().tape_open(device.c_str(), c.mode), c.expected);
    if (c.expected != NDMP9_NO_ERR) {
      EXPECT_FALSE(tape().is_tape_open());
      continue;
    }
    unsigned long done = 0;
    Bytes got(record.size());
    if (c.mode == 2) {
      ASSERT_EQ(tape().tape_write(reinterpret_cast<const char*>(record.data()), record.size(), &done),
                NDMP9_NO_ERR);
    } else {
      ASSERT_EQ(tape().tape_read(reinterpret_cast<char*>(got.data()), got.size(), &done), NDMP9_NO_ERR);
      EXPECT_TRUE(got == record);
    }
    ASSERT_EQ(tape().tape_close(), NDMP9_NO_ERR);
    if (c.mode == 2) {
      bool ok = false;
      EXPECT_TRUE(read_image(below_sub, &ok) == record);
      EXPECT_TRUE(ok);
      json_spirit::Value summary;
      // The summary is at tmp_/<job>/<name>.sum, whose last entry is 255 bytes in the longest
      // written case.
      ASSERT_TRUE(json_spirit::load_json((tmp_ + "/" + c.job + "/" + c.name + ".sum").c_str(), summary));
      // set_size is the one 10240-byte record written.
      EXPECT_EQ(summary.get_obj().at("set_size").get_uint64(), record.size());
    }
  }
}

}  // namespace
}  // namespace test
