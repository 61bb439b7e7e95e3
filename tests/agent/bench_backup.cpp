// Backup and recover throughput through the whole chain: our test filer ->
// the control agent -> a tape server forked from the real daemon loop on
// port 10000 (in a private network namespace) -> a folder pool, and back.
// In the same run, the raw limit of this machine for the same bytes: one
// TCP stream over loopback into a plain file synced at the end, and that
// file read back over one TCP stream.
//   bench_backup [--mib N] [--records 65536,262144] [--compressions none,zstd]
// Needs root (for the network namespace).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndmos_linux.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"

namespace {

std::string g_pool_url;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_backup: %s\n", why.c_str());
  std::exit(1);
}

bool folder_pool(const ndmp::Tape_Agent::Param&, const std::string&, const std::string&, Pool_Info& pool, bool,
                 uint32_t) {
  pool.url = g_pool_url;
  return true;
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double cpu_of(const rusage& ru) { return seconds(ru.ru_utime) + seconds(ru.ru_stime); }

double self_cpu() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return cpu_of(ru);
}

// CPU the tape server's session children used, summed by the daemon as it
// reaps them; shared with this process.
struct Server_Cpu {
  std::atomic<long long> micros;
};
Server_Cpu* g_server_cpu = nullptr;

void reap_children(int) {
  int saved = errno;
  rusage ru;
  while (wait4(-1, nullptr, WNOHANG, &ru) > 0)
    g_server_cpu->micros += static_cast<long long>(cpu_of(ru) * 1e6);
  errno = saved;
}

pid_t start_tape_server() {
  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = reap_children;
    sa.sa_flags = SA_NOCLDSTOP;  // accept is interrupted and retried
    sigaction(SIGCHLD, &sa, nullptr);
    static ndmp::Tape_Agent::Param param;
    param.pool_lookup = folder_pool;
    ndm_session* sess = new ndm_session;
    sess->tape_acb.set_param(&param);
    _exit(ndma_daemon_session(sess) == NDMA_ERR_CHILD_PROC_EXIT ? 0 : 1);
  }
  for (int i = 0; i < 500; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(NDMA_DAEMON_PORT);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return pid;
    usleep(10000);
  }
  die("the tape server does not listen");
}

struct Figures {
  double seconds = 0;
  double cpu = 0;  // all processes of the chain
};

// One operation through the whole chain.
Figures run_operation(int operation, test::Ndmp_Data_Service& filer, const std::string& description,
                      uint32_t record) {
  static char bu_type[] = "dump";
  static char root[] = "/";
  std::unique_ptr<ndm_session> sess(new ndm_session);
  sess->param.log_tag = "BENCH";
  ndm_job_param& job = sess->control_acb.job;
  job.operation = operation;
  for (ndmagent* a : {&job.data_agent, &job.tape_agent}) {
    a->conn_type = NDMCONN_TYPE_REMOTE;
    snprintf(a->host, sizeof a->host, "127.0.0.1");
    a->auth_type = 't';
  }
  job.data_agent.port = filer.port();
  snprintf(job.data_agent.account, sizeof job.data_agent.account, "%s", filer.config().account.c_str());
  snprintf(job.data_agent.password, sizeof job.data_agent.password, "%s", filer.config().password.c_str());
  job.tape_agent.port = NDMA_DAEMON_PORT;
  snprintf(job.tape_agent.account, sizeof job.tape_agent.account, "%s", NDMOS_ACCOUNT_WORD);
  snprintf(job.tape_agent.password, sizeof job.tape_agent.password, "%s", NDMOS_ACCOUNT_WORD);
  job.bu_type = bu_type;
  std::string device = description;
  job.tape_device = &device[0];
  job.record_size = record;
  job.nlist_tab.n_nlist = 1;
  job.nlist_tab.nlist[0].original_path = root;
  job.nlist_tab.nlist[0].destination_path = root;

  const long long server_before = g_server_cpu->micros.load();
  const double cpu_before = self_cpu();
  const auto start = std::chrono::steady_clock::now();
  const int rc = ndma_client_session(sess.get());
  sess->plumb.release_connections();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The serving child ends once its connection is gone; its CPU follows.
  for (int i = 0; i < 200 && g_server_cpu->micros.load() == server_before; i++) usleep(5000);
  f.cpu = self_cpu() - cpu_before + (g_server_cpu->micros.load() - server_before) / 1e6;
  if (rc != 0) die("operation " + std::to_string(operation) + " ended with " + std::to_string(rc));
  return f;
}

int listen_loopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    die("listen");
  *port = ntohs(sa.sin_port);
  return fd;
}

int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("connect");
  return fd;
}

const size_t CHUNK = 1 << 20;

// The raw limit of a backup: the image over one loopback stream into a
// plain file, synced at the end.
Figures raw_backup(const test::Image_Pattern& pattern, uint64_t length, const std::string& path) {
  const double cpu_before = self_cpu();
  const auto start = std::chrono::steady_clock::now();
  uint16_t port;
  int lfd = listen_loopback(&port);
  std::thread sender([&] {
    int fd = connect_loopback(port);
    for (uint64_t at = 0; at < length;) {
      size_t n = 0;
      const unsigned char* p = pattern.at(at, static_cast<size_t>(std::min<uint64_t>(CHUNK, length - at)), &n);
      ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
      if (sent <= 0) die("raw send");
      at += static_cast<uint64_t>(sent);
    }
    close(fd);
  });
  int fd = accept(lfd, nullptr, nullptr);
  close(lfd);
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || out < 0) die("raw accept or open");
  std::vector<char> buf(CHUNK);
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (write(out, buf.data(), static_cast<size_t>(n)) != n) die("raw write");
  }
  if (fsync(out) != 0) die("raw fsync");
  close(out);
  close(fd);
  sender.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = self_cpu() - cpu_before;
  return f;
}

// The raw limit of a recover: the plain file read back over one stream.
Figures raw_recover(const std::string& path) {
  const double cpu_before = self_cpu();
  const auto start = std::chrono::steady_clock::now();
  uint16_t port;
  int lfd = listen_loopback(&port);
  std::thread sender([&] {
    int fd = connect_loopback(port);
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) die("raw open");
    std::vector<char> buf(CHUNK);
    for (;;) {
      ssize_t n = read(in, buf.data(), buf.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        ssize_t sent = send(fd, buf.data() + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
        if (sent <= 0) die("raw send");
        at += sent;
      }
    }
    close(in);
    close(fd);
  });
  int fd = accept(lfd, nullptr, nullptr);
  close(lfd);
  std::vector<char> buf(CHUNK);
  while (recv(fd, buf.data(), buf.size(), 0) > 0) {
  }
  close(fd);
  sender.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = self_cpu() - cpu_before;
  return f;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

void print(const char* what, const Figures& f, const Figures& raw, double mb) {
  std::printf("  %-28s %8.1f MB/s  ratio %.2f  CPU %.2f s/GB\n", what, mb / f.seconds, raw.seconds / f.seconds,
              f.cpu / (mb / 1000));
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 4096;
  std::string records = "65536,262144";
  std::string compressions = "none,zstd";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--mib")
      mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (opt == "--records")
      records = argv[i + 1];
    else if (opt == "--compressions")
      compressions = argv[i + 1];
    else
      die("unknown option " + opt);
  }
  if (mib == 0) die("--mib must be above 0");
  std::string why;
  if (!test::enter_private_netns(&why)) die(why + " (run as root)");

  g_server_cpu = static_cast<Server_Cpu*>(
      mmap(nullptr, sizeof(Server_Cpu), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (g_server_cpu == MAP_FAILED) die("mmap");
  new (g_server_cpu) Server_Cpu();

  char root_buf[] = "/tmp/bench-backup-XXXXXX";
  if (!mkdtemp(root_buf)) die("mkdtemp");
  const std::string root = root_buf;
  setenv("VELLISK3_ROOT", root.c_str(), 1);
  setenv("COMPONENT", "agent", 1);
  const std::string tmp = root + "/var/opt/brenvik/vellisk3/agent/tmp";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(root + "/etc/opt/brenvik/vellisk3/agent/ndmp");
  fclose(fopen((root + NDMA_SERVICE_CONFIG).c_str(), "w"));
  std::filesystem::create_directories(root + "/pool");
  g_pool_url = "file://" + root + "/pool";
  const pid_t server = start_tape_server();

  test::Data_Service_Config config;
  config.auth_types = {test::WIRE_AUTH_TEXT};
  config.image.length = mib << 20;
  config.image.seed = 42;
  test::Ndmp_Data_Service filer(config);
  if (!filer.start()) die("the filer does not start");
  const double mb = static_cast<double>(config.image.length) / 1e6;
  const std::string raw_file = root + "/raw";

  std::printf("backup and recover of %llu MiB through filer -> tape server -> folder pool\n",
              static_cast<unsigned long long>(mib));
  for (const std::string& compression : split(compressions)) {
    for (const std::string& record : split(records)) {
      const std::string description = tmp + "/tape-" + compression + "-" + record + ".json";
      FILE* f = fopen(description.c_str(), "w");
      if (!f) die("description");
      std::fprintf(f,
                   "{\"pool_uuid\": \"p1\", \"device_uuid\": \"d1\", \"definition_uuid\": \"job\", \"subdir\": "
                   "\"sub\", \"name\": \"image-%s-%s\", \"compression\": \"%s\", \"compression_level\": 1, "
                   "\"mounted_devices\": {}, \"access_key\": \"k\"}",
                   compression.c_str(), record.c_str(), compression.c_str());
      fclose(f);
      const uint32_t size = static_cast<uint32_t>(std::strtoul(record.c_str(), nullptr, 10));

      const Figures raw_b = raw_backup(filer.pattern(), config.image.length, raw_file);
      const Figures backup = run_operation(NDM_JOB_OP_BACKUP, filer, description, size);
      const Figures raw_r = raw_recover(raw_file);
      const Figures recover = run_operation(NDM_JOB_OP_EXTRACT, filer, description, size);
      test::Data_Service_Outcome outcome;
      if (!filer.wait_for_halt(&outcome, 10000) || !outcome.image_ok) die("the recovered image differs");

      std::printf("record %s, compression %s\n", record.c_str(), compression.c_str());
      print("raw: loopback -> file", raw_b, raw_b, mb);
      print("backup", backup, raw_b, mb);
      print("raw: file -> loopback", raw_r, raw_r, mb);
      print("recover", recover, raw_r, mb);
      std::fflush(stdout);
      std::filesystem::remove(raw_file);
      std::filesystem::remove_all(root + "/pool/sub");
    }
  }
  filer.stop();
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(root);
  return 0;
}
