// Backup throughput of the mover: a filer sends over loopback into the
// image stream and the mover writes whole records into a folder pool,
// against the same bytes received from a plain socket and written with the
// storage client in the same run.
//   bench_mover [--mib N] [--record BYTES] [--compression NAME] [--runs N]
// Each is run N times, alternating; the best time of each counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/agent/ndmagents.h"
#include "platform/storage/client_io.h"

namespace {

// Payload type: make_data builds it once in main, and both backups in every run send the same
// bytes.
typedef std::vector<unsigned char> Bytes;

// Set once in main before any backup runs. folder_pool hands it to every pool lookup, so the mover
// writes into the same folder that plain_backup uses.
std::string g_pool_url;

// Any setup or transfer failure ends the whole process with status 1. This also holds when die is
// called from a filer thread, because exit is process-wide.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_mover: %s\n", why.c_str());
  std::exit(1);
}

// Word-like text with noise: compressible, not trivially.
Bytes make_data(size_t length) {
  // Eight entries, so the three bits taken by (x >> 8) & 7 can pick any of them.
  static const char* const words[] = {"tape ", "mover ", "record ", "image ", "volume ", "backup ", "\n", "0x1f "};
  Bytes out(length);
  // The fixed seed of this xorshift (shifts 13, 17, 5) makes every call with the same length
  // return identical bytes.
  uint32_t x = 2463534242u;
  size_t at = 0;
  while (at < length) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // About one step in eight writes a single noise byte, the top byte of x. Every other step
    // appends a whole word, which is cut short when the buffer ends.
    if ((x & 7) == 0) {
      out[at++] = static_cast<unsigned char>(x >> 24);
      continue;
    }
    for (const char* w = words[(x >> 8) & 7]; *w && at < length; ++w) out[at++] = static_cast<unsigned char>(*w);
  }
  return out;
}

// Pool lookup hook: it ignores every argument except pool, points the pool at g_pool_url and
// always reports success.
bool folder_pool(const ndmp::Tape_Agent::Param&, const std::string&, const std::string&, Pool_Info& pool, bool,
                 uint32_t) {
  pool.url = g_pool_url;
  return true;
}

// Loops because send may accept only part of the buffer, and it stops on error or a zero return.
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Closing the socket is the
// end-of-data signal: the mover halts with the connection closed, and plain_backup's recv returns
// 0.
void send_all(int fd, const Bytes& data) {
  for (size_t at = 0; at < data.size();) {
    const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
}

// Both ip and port are taken in host byte order and converted here.
int connect_to(uint32_t ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(ip);
  sin.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) die("connect");
  return fd;
}

// The timing covers opening and closing the tape as well as the transfer. The tape is opened
// before the record size is set, and the stream and mover both listen before the filer thread
// connects.
double mover_backup(const std::string& description, const Bytes& data, unsigned long record) {
  std::unique_ptr<ndm_session> sess(new ndm_session);
  ndmp::Tape_Agent::Param param;
  param.pool_lookup = folder_pool;
  ndmp::Tape_Agent& tape = sess->tape_acb;
  ndmp::Image_Stream& stream = sess->plumb.image_stream;
  tape.set_param(&param);
  const auto start = std::chrono::steady_clock::now();
  if (tape.tape_open(description.c_str(), Client_IO_Base::OPEN_WRITE) != NDMP9_NO_ERR) die("tape_open");
  tape.mover_set_record_size(record);
  char why[ndmp::NDMIS_WHY_SIZE];
  ndmp9_addr addr;
  // On success, addr holds the TCP port that the filer thread connects to.
  if (stream.tape_listen(sess.get(), NDMP9_ADDR_TCP, &addr, why) != NDMP9_NO_ERR) die(why);
  tape.mover_listen(NDMP9_MOVER_MODE_READ);
  std::thread filer([&] { send_all(connect_to(INADDR_LOOPBACK, addr.ndmp9_addr_u.tcp_addr.port), data); });
  // Pumps the stream and the mover by hand until the mover stops. The variable did records whether
  // either one made progress in this pass.
  while (!tape.is_mover_halt() && !tape.is_mover_pause()) {
    int did = stream.quantum(sess.get()) > 0;
    if (!tape.is_mover_idle() && tape.quantum(sess.get()) > 0) did = 1;
    ndmchan* chans[2];
    unsigned n = 0;
    // While the stream still waits for its connection, its listen channel is polled too, so the
    // incoming connection can be accepted.
    if (*stream.remote() == ndmp::NDMIS_CONN_LISTEN) chans[n++] = stream.listen_chan();
    chans[n++] = stream.chan();
    // A zero timeout keeps the loop spinning while work is flowing. When nothing moved, it waits
    // on the channels for up to 1000 instead.
    ndmchan_quantum(chans, n, did ? 0 : 1000);
  }
  filer.join();
  // Because the filer closes its socket after the last byte, a connection-closed halt is the only
  // accepted end. A pause or any other halt reason aborts the benchmark.
  if (tape.mover_state()->halt_reason != NDMP9_MOVER_HALT_CONNECT_CLOSED) die("the mover did not end cleanly");
  tape.mover_stop();
  if (tape.tape_close() != NDMP9_NO_ERR) die("tape_close");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same bytes from a socket into the storage client, record by record.
double plain_backup(const std::string& pool, int compression, const Bytes& data, unsigned long record) {
  // The timing includes listening, accepting, and connecting, opening and closing the storage
  // client, so both backups pay for their setup.
  const auto start = std::chrono::steady_clock::now();
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  // Port 0 from the zeroed address lets the kernel choose a free port. getsockname writes the
  // chosen port back into sin for the filer thread.
  if (bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(lfd, 1) != 0 ||
      getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
    die("listen");
  std::thread filer([&] { send_all(connect_to(INADDR_LOOPBACK, ntohs(sin.sin_port)), data); });
  const int fd = accept(lfd, nullptr, nullptr);
  close(lfd);
  URI uri;
  Client_IO_Ex io;
  Client_IO_Base::Options options;
  options.compression_method = compression;
  options.overwrite = true;
  // Writes "sub/plain" under the pool with overwrite set, so each run replaces the previous run's
  // file.
  if (!URI_Parser::parse("file://" + pool, uri) || !io.connect(uri, options) ||
      !io.open("sub/plain", Client_IO_Base::OPEN_WRITE, 0, 0))
    die(io.error());
  std::vector<char> buf(record);
  size_t have = 0;
  for (;;) {
    const ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n > 0) have += static_cast<size_t>(n);
    // Only whole records are written. At end of data, a partial record is padded with zeros. With
    // 512 MiB and the 65536-byte default that never happens (8192 records). With --record 100000,
    // the last record holds 70912 data bytes and 29088 zeros.
    if (have == buf.size() || (n <= 0 && have > 0)) {
      if (have < buf.size()) memset(buf.data() + have, 0, buf.size() - have);
      if (io.write(buf.data(), buf.size()) != buf.size()) die(io.error());
      have = 0;
    }
    if (n <= 0) break;
  }
  close(fd);
  filer.join();
  if (!io.close()) die(io.error());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 512;
  unsigned long record = 65536;
  std::string compression = "none";
  int runs = 3;
  const char* const usage = "usage: bench_mover [--mib N] [--record BYTES] [--compression NAME] [--runs N]";
  // Options come as name/value pairs, which is why i steps by 2.
  for (int i = 1; i < argc; i += 2) {
    const std::string opt = argv[i];
    // The return value is 0 if the usage text printed and 1 if printf failed.
    if (opt == "--help" || opt == "-h") return std::printf("%s\n", usage) < 0;
    const bool known = opt == "--mib" || opt == "--record" || opt == "--compression" || opt == "--runs";
    if (!known || i + 1 == argc) die((known ? opt + " needs a value" : "unknown option " + opt) + "\n" + usage);
    // strtoul and atoi give 0 for non-numeric text. The check below rejects that only for the
    // record size.
    if (opt == "--mib") mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (opt == "--record") record = std::strtoul(argv[i + 1], nullptr, 10);
    else if (opt == "--compression") compression = argv[i + 1];
    else if (opt == "--runs") runs = std::atoi(argv[i + 1]);
  }
  // Record sizes must lie in 1..MAX_RECORD_SIZE.
  if (record == 0 || record > ndmp::Tape_Agent::MAX_RECORD_SIZE) die("record size out of range");

  char root_buf[] = "/tmp/bench-mover-XXXXXX";
  // mkdtemp fills in the XXXXXX of root_buf in place, which is why the template is a writable
  // array.
  if (!mkdtemp(root_buf)) die("mkdtemp");
  const std::string root = root_buf;
  // The root and component variables are set before any agent code runs, so the agent's paths,
  // such as tmp below, resolve inside the temporary root.
  setenv("VELLISK3_ROOT", root.c_str(), 1);
  setenv("COMPONENT", "agent", 1);
  const std::string tmp = root + "/var/opt/brenvik/vellisk3/agent/tmp";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(root + "/pool");
  g_pool_url = "file://" + root + "/pool";
  const std::string description = tmp + "/tape.json";
  FILE* f = fopen(description.c_str(), "w");
  if (!f) die("description");
  // The tape description tells the mover to write the image "image" into subdirectory "sub" of the
  // pool, at compression level 1.
  std::fprintf(f,
               "{\"subdir\": \"sub\", \"name\": \"image\", \"definition_uuid\": \"job\", \"compression\": \"%s\", "
               "\"compression_level\": 1, \"mounted_devices\": {}, \"access_key\": \"k\"}",
               compression.c_str());
  fclose(f);

  // Shifting by 20 turns MiB into bytes: 512 becomes 536870912.
  const Bytes data = make_data(mib << 20);
  // Huge starting values make the first run's times the first minimum.
  double plain = 1e30, mover = 1e30;
  for (int run = 0; run < runs; ++run) {
    plain = std::min(plain, plain_backup(root + "/pool", compression_name_to_value(compression.c_str(), -1), data,
                                         record));
    // A published image is never written again: each run writes a new one.
    std::filesystem::remove(root + "/pool/sub/image");
    mover = std::min(mover, mover_backup(description, data, record));
  }
  // Decimal megabytes are used for the rates, so 512 MiB counts as about 536.9 MB. A ratio above 1
  // means the mover path was faster.
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("backup %zu MiB, record %lu, compression %s\n", mib, record, compression.c_str());
  std::printf("  socket -> storage client: %8.1f MB/s\n", mb / plain);
  std::printf("  image stream -> mover:    %8.1f MB/s  (ratio %.2f)\n", mb / mover, plain / mover);
  // Removes the pool, the description and both written images.
  std::filesystem::remove_all(root);
  return 0;
}
