// What the end-to-end restore tests share: test filers, the product-server
// stand-in as the catalog and the real tapesrvd on port 10000 in a private
// network namespace, each product root with its own; backups made by the
// job driver, and restores whose every image the filer checks byte for
// byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver_run.h"
#include "platform/json_value/json_spirit_value.h"
#include "product_server_process.h"
#include "support/ndmp_data_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace test {

// An image of `length` bytes of the pattern of `seed`.
Data_Service_Image image(uint64_t length, uint32_t seed);
// A filer offering `version` with the volume "/vol/vol0" online,
// "/vol/off" offline and the backup type "dump".
Data_Service_Config filer(int version = 4);
// The recovers `filer` saw, in order.
std::vector<Data_Service_Outcome> recovers_of(const Ndmp_Data_Service& filer);

class Restore_Fixture : public ::testing::Test {
 public:
  static constexpr const char* ACCESS_KEY = "restore-access-key";
  static constexpr int WAIT_MS = 10000;
  static constexpr const char* VOLUME = "/vol/vol0";
  // The used bytes the filer tells of the volume: those of a full image.
  static constexpr uint64_t FULL_BYTES = (3 << 20) + 4321;
  static constexpr const char* TMP_FOLDER = "/var/opt/brenvik/vellisk3/agent/tmp";
  static constexpr const char* KEPT_FOLDER = "/var/opt/brenvik/vellisk3/agent/jobdata/kept";
  static constexpr const char* DATED_FOLDER = "/var/opt/brenvik/vellisk3/agent/jobdata/dated";
  // NDMP message numbers the filer sees.
  static constexpr int DATA_START_BACKUP = 0x401;
  static constexpr int DATA_START_RECOVER = 0x402;

 protected:
  // Skips without root; else enters the namespace and makes this
  // process's product root (the temporary folder itself).
  void SetUp() override;
  void TearDown() override;

  // The folders, access key and sessions' configuration of a product root.
  static void prepare_root(const std::string& root, const std::string& access_key);
  // The root's upstream settings: the product server on `port`, and the
  // root's access key file.
  static void write_upstream(const std::string& root, int port);
  // tapesrvd of the product root `root` bound to `address`, once it
  // accepts there; asking the stand-in.
  std::unique_ptr<Child> start_tapesrvd(const std::string& root, const std::string& address);

  // A filer under the host id `host`.
  Ndmp_Data_Service& add_filer(const std::string& host, const Data_Service_Config& config);

  // The stand-in with `access_keys_`, `pools_`, the filers' hosts, a host
  // nobody answers for, "h1_again" naming the filer of "h1" once more, and
  // the resources "m1" and "m2" of one volume; then this root's tapesrvd
  // on 127.0.0.1.
  void start_services();

  // Where the driver's agent of this root, and this process, find the
  // product server.
  void point_upstream_at(int port);

  // The folder of the pool `uuid`.
  std::string pool_folder(const std::string& uuid) const;

  // A backup of the resource `resource`: "m1", or "m2", which names the
  // same volume.
  static std::string backup_definition(const std::string& id, int subtype, const std::string& host = "h1",
                                       const std::string& pool = "p1",
                                       const std::string& tapesrvd_address = "127.0.0.1",
                                       const std::string& resource = "m1");
  static std::string restore_definition(const std::string& id, const std::string& catalog_uuid,
                                        const std::string& host = "h1",
                                        const std::string& entries = std::string("\"") + VOLUME + "\"");

  // Writes `text` as the definition file `name`; its path.
  std::string definition_file(const std::string& name, const std::string& text);
  Driver_Run drive(const std::string& text, const std::vector<std::string>& extra = {});

  // Backs up "m1" from `host`; the catalog uuid of the set.
  std::string back_up(const std::string& id, int subtype, const std::string& host = "h1");

  // Commits a set of "m1" whose one image is `bak` in folder `uri`.
  void commit_set(const std::string& uuid, int64_t seq, const std::string& vols, const std::string& uri);

  // The chain of the first set of "m1" as the stand-in gives it, for the
  // canned answers.
  void first_chain(json_spirit::Value& chain);

  // Runs the definitions at once, each by a job driver of its own; run i
  // with envs[i] over the environment when given (another product root).
  std::vector<Driver_Run> drive_together(const std::vector<std::string>& texts,
                                         const std::vector<std::vector<std::string>>& envs = {});

  // The catalog's record of the set `uuid`; empty when it has none.
  json_spirit::Object set_record(const std::string& uuid);

  // Runs SQL on the stand-in's database, as rows written by an earlier
  // release would stand.
  void catalog_sql(const std::string& sql);

  // Restores the set `uuid` to the filer of `host`; the recovers that
  // filer saw for it are checked to be `replayed`, each byte for byte.
  void restore_expecting(const std::string& uuid, const std::vector<Data_Service_Image>& replayed,
                         const std::string& host = "h1");

  // Restores the set `uuid` to the dump filer of `host`, from nothing
  // restored: it must bring back every change up to `changes`, with no gap
  // and nothing older over newer.
  void restore_whole(const std::string& uuid, uint64_t changes, const std::string& host = "h1");

  // The image files of the pool "p1".
  std::vector<std::string> pool_images();

  Temp_Dir tmp_;
  Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
  Scoped_Env component_{"COMPONENT", "agent"};
  // What start_services seeds the stand-in with besides the hosts.
  std::vector<std::string> access_keys_{ACCESS_KEY};
  std::vector<std::string> pools_{"p1"};
  std::map<std::string, std::unique_ptr<Ndmp_Data_Service>> filers_;
  std::unique_ptr<Product_Server_Process> server_;
  std::unique_ptr<Child> tapesrvd_;
};

}  // namespace test
