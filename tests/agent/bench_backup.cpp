// Backup and recover throughput through the whole chain: our test filer ->
// the control agent -> a tape server forked from the real daemon loop on
// port 10000 (in a private network namespace) -> a folder pool, and back.
// In the same run, the raw limits of this machine for the same bytes: one
// TCP stream over loopback into a plain file (synced once at the end, and
// written back in windows as it goes), and that file read back over one
// TCP stream into a receiver that checks every byte as the filer does.
// Needs root (for the network namespace).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include "platform/storage/chunk_codec.h"
#include "platform/storage/image_format.h"
#include "platform/storage/write_back.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"

namespace {

// The values in parentheses are the defaults that main starts from.
const char USAGE[] =
    "usage: bench_backup [--mib N] [--records 65536,262144] [--compressions none,zstd]\n"
    "                    [--data FILE] [--warm]\n"
    "  --mib N          bytes of each image, in MiB (4096)\n"
    "  --records LIST   record sizes, comma separated\n"
    "  --compressions LIST  pool compressions (none, zstd, gzip)\n"
    "  --data FILE      the image repeats the bytes of FILE (up to 256 MiB of\n"
    "                   it); by default a generated mix of text, source and\n"
    "                   binaries that compresses about 3 times\n"
    "  --warm           read back from the page cache (both the raw file and\n"
    "                   the image); by default both are dropped from it first\n"
    "Needs root: it runs in a private network namespace.\n";

// Read by folder_pool inside the forked tape server, so it has to be set before the fork.
std::string g_pool_url;

// What a way out must not leave behind: the forked tape server and the
// temporary root.
pid_t g_server = -1;
std::string g_root;

// Each part resets its global after it is done, so a second call, from die, the signal thread or
// the end of main, does nothing.
void clean_up() {
  if (g_server > 0) {
    kill(g_server, SIGKILL);
    waitpid(g_server, nullptr, 0);
    g_server = -1;
  }
  if (!g_root.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    g_root.clear();
  }
}

// Can be called from any thread, the sender threads included; it cleans up before exiting with
// status 1.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_backup: %s\n", why.c_str());
  clean_up();
  std::exit(1);
}

// Zero-terminated, so stop_signals walks it up to the 0.
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, 0};

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int* s = STOP_SIGNALS; *s; ++s) sigaddset(&set, *s);
  return set;
}

// The stop signals are blocked in every thread and taken by one that
// cleans up, so that an interrupted run leaves nothing behind either.
void clean_up_on_signals() {
  // The block must come before any other thread starts, since new threads inherit the mask; main
  // calls this before it starts the tape server or any sender thread.
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    std::fprintf(stderr, "bench_backup: stopped by signal %d\n", sig);
    clean_up();
    // Exits with 128 plus the signal number, as a shell reports it: SIGINT, 2, gives 130.
    _exit(128 + sig);
  }).detach();
}

// Ignores every argument and resolves any pool to the one folder set in main.
bool folder_pool(const ndmp::Tape_Agent::Param&, const std::string&, const std::string&, Pool_Info& pool, bool,
                 uint32_t) {
  pool.url = g_pool_url;
  return true;
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// User plus system time, in seconds.
double cpu_of(const rusage& ru) { return seconds(ru.ru_utime) + seconds(ru.ru_stime); }

// RUSAGE_SELF counts every thread of this process, so the figures include the filer and sender
// threads too.
double self_cpu() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return cpu_of(ru);
}

// CPU the tape server's session children used, summed by the daemon as it
// reaps them; shared with this process.
struct Server_Cpu {
  // Lives in a shared anonymous mapping, so additions made in the forked tape server are seen by
  // this process.
  std::atomic<long long> micros;
};
Server_Cpu* g_server_cpu = nullptr;

// Runs in the tape server on SIGCHLD; signals of several ended children can merge into one, so it
// reaps in a loop until none is left.
void reap_children(int) {
  // errno is saved and restored because the handler interrupts code that may read it.
  int saved = errno;
  rusage ru;
  while (wait4(-1, nullptr, WNOHANG, &ru) > 0)
    g_server_cpu->micros += static_cast<long long>(cpu_of(ru) * 1e6);
  errno = saved;
}

// Forks the daemon loop and returns once its port accepts a connection.
pid_t start_tape_server() {
  pid_t pid = fork();
  if (pid == 0) {
    // Ends with this program whatever way it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before the prctl above took effect, the child has been reparented to pid
    // 1 and leaves at once.
    if (getppid() == 1) _exit(1);
    // The blocked stop signals are inherited, but the thread that waits for them is not;
    // unblocking them lets their default action end the child.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = reap_children;
    sa.sa_flags = SA_NOCLDSTOP;  // accept is interrupted and retried
    sigaction(SIGCHLD, &sa, nullptr);
    // Static, so the address handed to set_param stays valid for the whole life of the process.
    static ndmp::Tape_Agent::Param param;
    param.pool_lookup = folder_pool;
    ndm_session* sess = new ndm_session;
    sess->tape_acb.set_param(&param);
    // Exits 0 only when the daemon returns NDMA_ERR_CHILD_PROC_EXIT.
    _exit(ndma_daemon_session(sess) == NDMA_ERR_CHILD_PROC_EXIT ? 0 : 1);
  }
  // Set before the wait below, so that die can kill the child if it never listens.
  g_server = pid;
  // Tries up to 500 times at 10 ms apart, about 5 s, with a fresh socket each time.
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

// Seconds of wall time and of CPU for one run.
struct Figures {
  double seconds = 0;
  double cpu = 0;         // this process: filer, control agent (or the raw copy)
  double server_cpu = 0;  // the tape server's session child
};

// One operation through the whole chain.
Figures run_operation(int operation, test::Ndmp_Data_Service& filer, const std::string& description,
                      uint32_t record) {
  // Static, because the job keeps plain char pointers to them.
  static char bu_type[] = "dump";
  static char root[] = "/";
  std::unique_ptr<ndm_session> sess(new ndm_session);
  sess->param.log_tag = "BENCH";
  ndm_job_param& job = sess->control_acb.job;
  job.operation = operation;
  // Both agents are remote on loopback and log in by text ('t').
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
  // The job points into the local copy, which lives until the session ends at the end of this
  // function.
  job.tape_device = &device[0];
  job.record_size = record;
  job.nlist_tab.n_nlist = 1;
  job.nlist_tab.nlist[0].original_path = root;
  job.nlist_tab.nlist[0].destination_path = root;

  // The tape server's CPU is read before and after, and the difference is taken as this
  // operation's.
  const long long server_before = g_server_cpu->micros.load();
  const double cpu_before = self_cpu();
  const auto start = std::chrono::steady_clock::now();
  const int rc = ndma_client_session(sess.get());
  sess->plumb.release_connections();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The serving child ends once its connection is gone; its CPU follows.
  for (int i = 0; i < 200 && g_server_cpu->micros.load() == server_before; i++) usleep(5000);
  // The loop above waits up to 200 times 5 ms, one second, for the reaped child's CPU to be added;
  // a child reaped later shows as 0 server CPU.
  f.cpu = self_cpu() - cpu_before;
  f.server_cpu = (g_server_cpu->micros.load() - server_before) / 1e6;
  // The figures are taken before a failed operation ends the run.
  if (rc != 0) die("operation " + std::to_string(operation) + " ended with " + std::to_string(rc));
  return f;
}

// Binds port 0 so the kernel picks a free port, then reads the chosen port back with getsockname.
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

// 1 MiB: the buffer of each raw copy; zstd_ratio takes data in chunks of twice this.
const size_t CHUNK = 1 << 20;

// The raw limit of a backup: the image over one loopback stream into a
// plain file, synced at the end; with `rolling`, each finished window is
// also written back while the next fills, as the store does.
Figures raw_backup(const test::Image_Pattern& pattern, uint64_t length, const std::string& path, bool rolling) {
  // The timing includes the listen, the connect and the final fdatasync.
  const double cpu_before = self_cpu();
  const auto start = std::chrono::steady_clock::now();
  uint16_t port;
  int lfd = listen_loopback(&port);
  std::thread sender([&] {
    int fd = connect_loopback(port);
    for (uint64_t at = 0; at < length;) {
      size_t n = 0;
      // The pattern may give fewer bytes than asked, as n; the offset advances by what send took,
      // so a partial send resumes at the exact byte.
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
  // A window of 0 is used when not rolling; the write-back object is told the running total after
  // each write.
  storage::Write_Back write_back(out, rolling ? storage::WRITE_BACK_WINDOW : 0);
  std::vector<char> buf(CHUNK);
  uint64_t written = 0;
  std::string why;
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (write(out, buf.data(), static_cast<size_t>(n)) != n) die("raw write");
    written += static_cast<uint64_t>(n);
    if (!write_back.written(written, why)) die(why);
  }
  // The file is made durable once, at the end, in both modes.
  if (fdatasync(out) != 0) die("raw fdatasync");
  close(out);
  close(fd);
  sender.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = self_cpu() - cpu_before;
  return f;
}

// Puts `path` in the page cache (`warm`) or drops it from there, so that
// the raw read and the recover start from the same state.
void set_cache_state(const std::string& path, bool warm) {
  // Called right before each read-back, so the raw read and the recover start from the same cache
  // state.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  if (warm) {
    std::vector<char> buf(CHUNK);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
  } else if (fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    die("cannot drop " + path + " from the page cache");
  }
  close(fd);
}

// The raw limit of a recover: the plain file read back over one stream,
// each byte checked at the receiving end as the filer checks a recover.
Figures raw_recover(const std::string& path, const test::Image_Pattern& pattern, uint64_t length) {
  // The raw recover mirrors raw_backup: a sender thread streams the file and this thread receives
  // and checks.
  const double cpu_before = self_cpu();
  const auto start = std::chrono::steady_clock::now();
  uint16_t port;
  int lfd = listen_loopback(&port);
  std::thread sender([&] {
    int fd = connect_loopback(port);
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) die("raw open");
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buf(CHUNK);
    for (;;) {
      ssize_t n = read(in, buf.data(), buf.size());
      if (n <= 0) break;
      // Partial sends are resumed until the whole read buffer is out.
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
  std::vector<unsigned char> buf(CHUNK);
  uint64_t got = 0;
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    // Each piece is checked at its offset in the image, as the filer checks a recovered stream.
    if (!pattern.matches(got, buf.data(), static_cast<size_t>(n))) die("the raw copy differs");
    got += static_cast<uint64_t>(n);
  }
  close(fd);
  sender.join();
  // Checked after the join, so a stream that ends early is told apart from one that differs.
  if (got != length) die("the raw copy is short");
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = self_cpu() - cpu_before;
  return f;
}

// A stand-in for a tar of a system's files: pieces of prose, source code,
// machine code and already compressed bytes in blocks of 64 KiB, with the
// repeats real files have; zstd at level 1 shrinks it about 3 times.
std::vector<unsigned char> generated_mix(size_t length) {
  // A fixed seed: the same length always gives the same bytes.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // Skewed towards the first entries, as words and names in real files are.
  auto pick = [](uint64_t r, size_t n) { return static_cast<size_t>((r % n) * ((r >> 20) % n) / n * ((r >> 40) % n) / n); };
  static const char* const syllables[] = {"ta", "pe", "ro", "mi", "sen", "dor", "ka", "lu", "ve", "ni",
                                          "st", "qua", "bel", "or", "ix", "um", "pra", "ze", "con", "al"};
  // 1024 words of one to three syllables each, chosen from bits of one random value.
  std::vector<std::string> words(1024);
  for (std::string& w : words) {
    const uint64_t r = next();
    for (int i = 0; i <= static_cast<int>(r % 3); ++i) w += syllables[(r >> (8 + 5 * i)) % 20];
  }
  static const char* const keywords[] = {"int ", "return ", "if (", "} else {", "for (", "const ", "struct ",
                                         "static ", "void ", "unsigned ", "while (", "#include <", "NULL",
                                         "sizeof(", "char* ", "break;", "case ", "->", " = ", " == ", ");\n"};
  // 256 fake instructions of two to seven bytes each, taken from the bytes of one random value.
  std::vector<std::string> insns(256);
  for (std::string& in : insns) {
    const uint64_t r = next();
    for (int i = 0; i < 2 + static_cast<int>(r % 6); ++i) in += static_cast<char>(r >> (8 * i + 3));
  }
  std::vector<unsigned char> out;
  out.reserve(length);
  std::string piece;
  while (out.size() < length) {
    piece.clear();
    // Of 100 kinds, 0 to 33 give prose, 34 to 67 source, 68 to 89 machine code and 90 to 99 random
    // bytes, which no repeat is ever added to.
    const unsigned kind = static_cast<unsigned>(next() % 100);
    while (piece.size() < 65536) {
      const uint64_t r = next();
      // Files repeat themselves: lines, phrases, instruction sequences.
      if (kind < 90 && (r >> 61) == 0 && piece.size() > 4096) {
        // A repeat copies 16 to 95 bytes from up to 4000 bytes back; a piece above 4096 bytes
        // keeps `from` in range. When the copy runs past the old end it takes bytes it has just
        // appended: at size 5000 with an offset of 10, from is 4989 and the last 5 of 16 bytes
        // come from the copy itself.
        const size_t from = piece.size() - 1 - (r >> 8) % 4000;
        const size_t len = 16 + (r >> 24) % 80;
        for (size_t i = 0; i < len; ++i) piece += piece[from + i];
        continue;
      }
      if (kind < 34) {  // prose
        piece += words[pick(r, words.size())];
        piece += (r >> 40) % 17 == 0 ? ".\n" : (r >> 44) % 9 == 0 ? ", " : " ";
      } else if (kind < 68) {  // source
        if ((r >> 50) % 4 == 0) piece += "\n" + std::string(2 * ((r >> 52) % 4), ' ');
        piece += keywords[pick(r >> 8, 21)];
        piece += words[pick(r >> 24, 128)];
        if ((r >> 56) % 3 == 0) piece += "_" + std::to_string((r >> 58) % 8);
      } else if (kind < 90) {  // machine code
        piece += insns[pick(r, insns.size())];
        if ((r >> 60) % 4 == 0) piece += static_cast<char>(r >> 32);
      } else {  // compressed already
        piece.append(reinterpret_cast<const char*>(&r), 8);
      }
    }
    // A piece can run a little past 64 KiB; only the last one is cut, to the length asked for.
    out.insert(out.end(), piece.begin(), piece.begin() + std::min(piece.size(), length - out.size()));
  }
  return out;
}
// Up to `max` bytes of `path`.
std::vector<unsigned char> file_data(const std::string& path, size_t max) {
  // Reads until `max` bytes or the end of the file, then shrinks the buffer to what was read; an
  // empty file ends the run.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path + ": " + strerror(errno));
  std::vector<unsigned char> out(max);
  size_t got = 0;
  while (got < max) {
    const ssize_t n = read(fd, out.data() + got, max - got);
    if (n < 0) die("cannot read " + path + ": " + strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == 0) die(path + " is empty");
  out.resize(got);
  return out;
}

// How many times zstd at level 1 shrinks `data`, in chunks as the store
// takes them.
double zstd_ratio(const std::vector<unsigned char>& data) {
  // Level 1, with each chunk compressed on its own.
  std::unique_ptr<storage::Chunk_Codec> codec;
  std::string why;
  if (!storage::make_chunk_codec(storage::CODEC_ZSTD, 1, 0, codec, why)) die(why);
  std::vector<unsigned char> out(2 * CHUNK);
  uint64_t stored = 0;
  for (size_t at = 0; at < data.size(); at += 2 * CHUNK) {
    const size_t n = std::min(2 * CHUNK, data.size() - at);
    const size_t packed = codec->compress(data.data() + at, n, out.data(), out.size());
    // A chunk that does not compress (packed is 0) counts at its full size, as if stored raw.
    stored += packed ? packed : n;
  }
  // Example: 4 MiB in two chunks that pack to 0.7 MiB each gives 4 / 1.4, about 2.86.
  return static_cast<double>(data.size()) / static_cast<double>(stored);
}

// Items between commas in order: an empty text gives none, and a trailing comma adds no empty
// item.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

void print_raw(const char* what, const Figures& f, double mb) {
  std::printf("  %-40s %8.1f MB/s                     CPU %.2f s/GB\n", what, mb / f.seconds, f.cpu / (mb / 1000));
}

// A row of the chain, against the raw figures `raw` (and `raw2`).
void print_chain(const char* what, const Figures& f, double mb, const Figures& raw, const Figures* raw2,
                 bool compressing) {
  // A ratio above 1 means the chain was faster than the raw copy it is set against.
  std::printf("  %-40s %8.1f MB/s  ratio %.2f", what, mb / f.seconds, raw.seconds / f.seconds);
  if (raw2) std::printf(" (%.2f)", raw2->seconds / f.seconds);
  else std::printf("       ");
  std::printf("  CPU s/GB: session child %.2f, rest %.2f", f.server_cpu / (mb / 1000), f.cpu / (mb / 1000));
  // Cores: the session child's CPU over the wall time, only printed when compressing.
  if (compressing) std::printf(", session child cores %.1f", f.server_cpu / f.seconds);
  std::printf("\n");
}

// Status 0 to stdout for --help, 2 to stderr for a bad command line.
[[noreturn]] void usage(FILE* to, int status) {
  std::fputs(USAGE, to);
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 4096;
  std::string records = "65536,262144";
  std::string compressions = "none,zstd";
  std::string data_file;
  bool warm = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--help" || opt == "-h") usage(stdout, 0);
    if (opt == "--warm") {
      warm = true;
      continue;
    }
    // Every option but --warm takes the next argument as its value.
    if (opt != "--mib" && opt != "--records" && opt != "--compressions" && opt != "--data") {
      std::fprintf(stderr, "bench_backup: unknown argument %s\n", opt.c_str());
      usage(stderr, 2);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "bench_backup: %s needs a value\n", opt.c_str());
      usage(stderr, 2);
    }
    const std::string value = argv[++i];
    if (opt == "--mib")
      mib = std::strtoull(value.c_str(), nullptr, 10);
    else if (opt == "--records")
      records = value;
    else if (opt == "--compressions")
      compressions = value;
    else
      data_file = value;
  }
  // strtoull gives 0 for a value that is not a number, so that is refused too.
  if (mib == 0) {
    std::fprintf(stderr, "bench_backup: --mib must be above 0\n");
    usage(stderr, 2);
  }
  std::string why;
  // Entered before the tape server forks, so the server and every later socket live in the private
  // namespace.
  if (!test::enter_private_netns(&why)) die(why + " (run as root)");
  clean_up_on_signals();

  // Mapped before the fork, so the tape server's SIGCHLD handler adds to the same counter that
  // run_operation reads.
  g_server_cpu = static_cast<Server_Cpu*>(
      mmap(nullptr, sizeof(Server_Cpu), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (g_server_cpu == MAP_FAILED) die("mmap");
  // Constructs the atomic in place inside the raw mapping.
  new (g_server_cpu) Server_Cpu();

  // --data reads at most 256 MiB of the file; the generated mix is at most 64 MiB, or the image
  // size when smaller.
  const size_t data_max = 256u << 20;
  auto data = std::make_shared<std::vector<unsigned char>>(
      data_file.empty() ? generated_mix(std::min<uint64_t>(mib << 20, 64u << 20)) : file_data(data_file, data_max));
  // Measured once on the source bytes and printed in the header.
  const double data_ratio = zstd_ratio(*data);

  // mkdtemp replaces the X's with a unique name and creates the directory.
  char root_buf[] = "/tmp/bench-backup-XXXXXX";
  if (!mkdtemp(root_buf)) die("mkdtemp");
  g_root = root_buf;
  const std::string root = g_root;
  // The environment is set before the fork, so the tape server inherits it.
  setenv("VELLISK3_ROOT", root.c_str(), 1);
  setenv("COMPONENT", "agent", 1);
  const std::string tmp = root + "/var/opt/brenvik/vellisk3/agent/tmp";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(root + "/etc/opt/brenvik/vellisk3/agent/ndmp");
  // Creates the service configuration as an empty file.
  fclose(fopen((root + NDMA_SERVICE_CONFIG).c_str(), "w"));
  std::filesystem::create_directories(root + "/pool");
  g_pool_url = "file://" + root + "/pool";
  // Started after the environment, the directories and the pool URL are set, since the fork takes
  // them as they are.
  start_tape_server();

  test::Data_Service_Config config;
  config.auth_types = {test::WIRE_AUTH_TEXT};
  config.image.length = mib << 20;
  config.image.seed = 42;
  config.image.content = data;
  test::Ndmp_Data_Service filer(config);
  if (!filer.start()) die("the filer does not start");
  // Decimal megabytes: 4096 MiB gives 4294.967296 MB.
  const double mb = static_cast<double>(config.image.length) / 1e6;
  const std::string raw_file = root + "/raw";

  std::printf("backup and recover of %llu MiB through filer -> tape server -> folder pool\n",
              static_cast<unsigned long long>(mib));
  std::printf("data: %s, %.1f MiB repeated, compresses %.2fx with zstd level 1; reads from a %s cache\n",
              data_file.empty() ? "generated mix of text, source and binaries" : data_file.c_str(),
              static_cast<double>(data->size()) / (1 << 20), data_ratio, warm ? "warm" : "cold");
  std::printf("ratios: backup against the plain copy (and against the copy with rolling write-back),\n"
              "recover against the raw read; cores: the session child's CPU over the wall time\n");
  for (const std::string& compression : split(compressions)) {
    for (const std::string& record : split(records)) {
      const std::string name = "image-" + compression + "-" + record;
      // A description and image of their own for each compression and record size.
      const std::string description = tmp + "/tape-" + compression + "-" + record + ".json";
      FILE* f = fopen(description.c_str(), "w");
      if (!f) die("description");
      // Subdir "sub" and the image name put the image at root/pool/sub/name, the path image_file
      // names.
      std::fprintf(f,
                   "{\"pool_uuid\": \"p1\", \"device_uuid\": \"d1\", \"definition_uuid\": \"job\", \"subdir\": "
                   "\"sub\", \"name\": \"%s\", \"compression\": \"%s\", \"compression_level\": 1, "
                   "\"mounted_devices\": {}, \"access_key\": \"k\"}",
                   name.c_str(), compression.c_str());
      fclose(f);
      const uint32_t size = static_cast<uint32_t>(std::strtoul(record.c_str(), nullptr, 10));
      const std::string image_file = root + "/pool/sub/" + name;

      // Both raw backups write the same file, truncated each time; the read-back below uses the
      // rolling one's.
      const Figures raw_plain = raw_backup(filer.pattern(), config.image.length, raw_file, false);
      const Figures raw_rolling = raw_backup(filer.pattern(), config.image.length, raw_file, true);
      const Figures backup = run_operation(NDM_JOB_OP_BACKUP, filer, description, size);
      struct stat st;
      // The image's size on disk, kept for the shrink ratio printed below.
      if (stat(image_file.c_str(), &st) != 0) die("no image at " + image_file);
      set_cache_state(raw_file, warm);
      const Figures raw_read = raw_recover(raw_file, filer.pattern(), config.image.length);
      set_cache_state(image_file, warm);
      const Figures recover = run_operation(NDM_JOB_OP_EXTRACT, filer, description, size);
      test::Data_Service_Outcome outcome;
      // Waits up to 10 s for the filer to report the recover, and ends the run unless it found the
      // image whole.
      if (!filer.wait_for_halt(&outcome, 10000) || !outcome.image_ok) die("the recovered image differs");

      const bool compressed = compression != "none";
      // The image size over its size in the pool: 4 GiB stored in 1.4 GiB prints about 2.93.
      std::printf("record %s, compression %s, image %.2fx smaller than the data\n", record.c_str(),
                  compression.c_str(), static_cast<double>(config.image.length) / static_cast<double>(st.st_size));
      print_raw("raw: loopback -> file, one fdatasync", raw_plain, mb);
      print_raw("raw: loopback -> file, rolling write-back", raw_rolling, mb);
      print_chain("backup", backup, mb, raw_plain, &raw_rolling, compressed);
      print_raw("raw: file -> loopback, checked", raw_read, mb);
      print_chain("recover", recover, mb, raw_read, nullptr, compressed);
      std::fflush(stdout);
      // Both are removed so each combination starts with an empty pool and at most one image is on
      // disk.
      std::filesystem::remove(raw_file);
      std::filesystem::remove_all(root + "/pool/sub");
    }
  }
  // The filer is stopped first; clean_up then kills the tape server and removes the temporary
  // root.
  filer.stop();
  clean_up();
  return 0;
}
