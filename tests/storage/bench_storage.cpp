// Throughput of images written and read through the storage client, each
// against plain write/read of the same bytes to a file in the same run.
//   bench_storage [--mib N] [--record BYTES] [--runs N] [--dir PATH] [--cold]
// --cold drops each file from the page cache before it is read. Rows for
// plain files written with rolling write-back and with O_DIRECT (double
// buffered) measure those ways of writing against the plain one.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/compression_names.h"
#include "platform/storage/client_io.h"
#include "platform/storage/write_back.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Word-like text with noise, as in the tests: compressible, not trivially.
Bytes make_data(size_t length) {
  // Eight entries, so the three bits picked by (x >> 8) & 7 reach every one of them.
  static const char* const words[] = {"tape ", "mover ", "record ", "image ", "volume ", "backup ", "\n", "0x1f "};
  Bytes out(length);
  // The start value is fixed, so every run and every row times the same bytes.
  uint32_t x = 2463534242u;
  size_t at = 0;
  while (at < length) {
    // Each pass shifts and xors x three times to step the pseudo-random sequence that picks what
    // comes next.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // When the low three bits are all zero (about one pass in eight), a single noise byte from the
    // top bits is written instead of a word.
    if ((x & 7) == 0) {
      out[at++] = static_cast<unsigned char>(x >> 24);
      continue;
    }
    // Otherwise a whole word is copied, cut short at the end of the buffer: with length 3 and
    // "tape " picked, only "tap" is written and the loop ends.
    for (const char* w = words[(x >> 8) & 7]; *w && at < length; ++w) out[at++] = static_cast<unsigned char>(*w);
  }
  return out;
}

// Summed over all threads of the process, so the writer thread of direct_write and any threads
// started inside a timed step count too.
double cpu_seconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // Seconds and microseconds are added field by field before converting: 1 s 600000 us user plus 0
  // s 500000 us system gives 1 + 1.1 = 2.1 seconds.
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the step timed last.
double g_cpu = 0;

// Each step starts with `old` gone and nothing dirty left by the one
// before.
double seconds(const std::function<void()>& f, const std::string& old = "") {
  // Removing the old file first keeps a write from timing the overwrite of existing blocks. sync()
  // pushes out dirty pages from earlier steps so they are not written back during this one. Both
  // happen before the clock starts.
  if (!old.empty()) unlink(old.c_str());
  sync();
  // CPU is sampled before the wall clock starts and again after f, so both figures span the same
  // step.
  const double cpu = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  f();
  g_cpu = cpu_seconds() - cpu;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_storage: %s\n", why.c_str());
  std::exit(1);
}

void drop_cache(const std::string& path) {
  // Offset 0 and length 0 in the advice below cover the whole file. The fdatasync first matters
  // because only clean pages are dropped, so dirty ones would stay cached.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) die("cannot open " + path);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

void plain_write(const std::string& path, const Bytes& data, size_t record, bool sync) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0) die("cannot create " + path);
  for (size_t at = 0; at < data.size(); at += record) {
    // The last call takes the remainder: 10 bytes with record 4 are written as 4, 4 and 2.
    const size_t n = std::min(record, data.size() - at);
    // A short write counts as failure and is not retried.
    if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) die("plain write failed");
  }
  // Without sync, the data may still sit in the page cache when the time stops; that is what the
  // "no sync" row measures.
  if ((sync && fdatasync(fd) != 0) || close(fd) != 0) die("plain close failed");
}

// The same copy with the store's rolling write-back.
void rolling_write(const std::string& path, const Bytes& data, size_t record) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0) die("cannot create " + path);
  // Given the end offset after each write (at + n) with the store's window size, so this row times
  // that way of writing.
  storage::Write_Back write_back(fd, storage::WRITE_BACK_WINDOW);
  std::string why;
  for (size_t at = 0; at < data.size(); at += record) {
    const size_t n = std::min(record, data.size() - at);
    if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) die("plain write failed");
    if (!write_back.written(at + n, why)) die(why);
  }
  // fdatasync before close, as in the synced plain row, so both are timed to the same point.
  if (fdatasync(fd) != 0 || close(fd) != 0) die("plain close failed");
}

// Past the page cache: records gathered into one aligned buffer while a
// thread writes the other one out.
void direct_write(const std::string& path, const Bytes& data, size_t record) {
  // Two 4 MiB buffers aligned to 4096 bytes. O_DIRECT needs buffer, length and file offset
  // aligned, and each full flush keeps the offset a multiple of 4096.
  const size_t BUFFER = 4 << 20, ALIGN = 4096;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT, 0640);
  if (fd < 0) die("cannot create " + path + " with O_DIRECT");
  // One buffer is filled here while the writer thread writes the other out.
  unsigned char* buffers[2];
  for (auto& b : buffers)
    if (posix_memalign(reinterpret_cast<void**>(&b), ALIGN, BUFFER) != 0) die("no memory");
  std::thread writer;
  // Set by the writer thread and read only after a join.
  bool failed = false;
  off_t offset = 0;
  int current = 0;
  size_t fill = 0;
  auto flush = [&] {
    // Joining first waits for the previous pwrite. At most one write is then in flight, and the
    // buffer about to be refilled is no longer in use.
    if (writer.joinable()) writer.join();
    // Rounds the fill up to the alignment and zero-pads the tail: fill 5000 gives n = 8192 with
    // 3192 zero bytes. Only the last, partial flush pads.
    const size_t n = (fill + ALIGN - 1) / ALIGN * ALIGN;
    std::memset(buffers[current] + fill, 0, n - fill);
    // Buffer pointer, length and offset are captured by value, since all three change right after.
    writer = std::thread([&failed, fd, b = buffers[current], n, offset] {
      if (pwrite(fd, b, n, offset) != static_cast<ssize_t>(n)) failed = true;
    });
    // The offset advances by the real fill, not the padded n; the padding written past it is cut
    // off by ftruncate at the end.
    offset += static_cast<off_t>(fill);
    current ^= 1;
    fill = 0;
  };
  for (size_t at = 0; at < data.size(); at += record) {
    // A record larger than the room left is copied in pieces, flushing each time the buffer fills,
    // so records may straddle buffers.
    for (size_t left = std::min(record, data.size() - at), from = at; left > 0;) {
      const size_t n = std::min(left, BUFFER - fill);
      std::memcpy(buffers[current] + fill, data.data() + from, n);
      fill += n;
      from += n;
      left -= n;
      if (fill == BUFFER) flush();
    }
  }
  if (fill > 0) flush();
  // The last write is joined before failed and the file are checked.
  writer.join();
  // ftruncate to the byte count removes the zero padding of the last buffer, so the file holds
  // exactly the data.
  if (failed || ftruncate(fd, offset) != 0 || fdatasync(fd) != 0 || close(fd) != 0) die("O_DIRECT write failed");
  for (auto& b : buffers) free(b);
}

void plain_read(const std::string& path, Bytes& buf) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) die("cannot open " + path);
  // Reads into one record-sized buffer until end of file; the bytes are only timed, never checked.
  while (read(fd, buf.data(), buf.size()) > 0) {
  }
  close(fd);
}

void store_write(const URI& uri, Client_IO_Base::Options options, const std::string& name, const Bytes& data,
                 size_t record) {
  // options is taken by value, so forcing overwrite here affects only this call and leaves the
  // caller's options unchanged.
  options.overwrite = true;
  Client_IO_Ex io;
  if (!io.connect(uri, options) || !io.open(name, Client_IO_Base::OPEN_WRITE, 0, 0)) die(io.error());
  for (size_t at = 0; at < data.size(); at += record) {
    const size_t n = std::min(record, data.size() - at);
    // Anything short of n taken ends the benchmark with the client's error.
    if (io.write(data.data() + at, n) != n) die(io.error());
  }
  // close is inside the timed step, so whatever the client does to finish the image is counted.
  if (!io.close()) die(io.error());
}

// With `check`, every byte is compared with `data` (not timed).
void store_read(const URI& uri, const std::string& name, Bytes& buf, const Bytes* check) {
  Client_IO_Ex io;
  if (!io.connect(uri, Client_IO_Base::Options()) || !io.open(name, Client_IO_Base::OPEN_READ, 0, 0)) die(io.error());
  size_t at = 0;
  for (;;) {
    const ssize_t n = io.read(buf.data(), buf.size());
    if (n < 0) die(io.error());
    if (n == 0) break;
    // Each piece is compared with the same offset of data. Running past the end of data counts as
    // a difference, so memcmp never reads beyond it.
    if (check && (at + n > check->size() || std::memcmp(buf.data(), check->data() + at, n) != 0))
      die("image " + name + " read back differs at " + std::to_string(at));
    at += static_cast<size_t>(n);
  }
  // An image that ends early is caught here, since the loop alone stops quietly at n == 0.
  if (check && at != check->size()) die("image " + name + " read back short");
  io.close();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The vector is a sorted copy. For an even count this takes the upper middle value: 4 runs give
  // index 2.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 1024 MiB of data in 65536-byte records, 3 runs, under TMPDIR or /tmp.
  size_t mib = 1024, record = 65536;
  int runs = 3;
  bool cold = false;
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const char* const usage = "usage: bench_storage [--mib N] [--record BYTES] [--runs N] [--dir PATH] [--cold]";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Returns 0 when the usage prints, 1 when printf fails.
    if (a == "--help" || a == "-h") return std::printf("%s\n", usage) < 0;
    // A value option given last has no argument and falls through to the usage error. strtoul and
    // atoi turn bad text into 0, which the check below refuses.
    if (a == "--mib" && i + 1 < argc) mib = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--record" && i + 1 < argc) record = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else if (a == "--cold") cold = true;
    else die(usage);
  }
  if (mib == 0 || record == 0 || runs <= 0) die("sizes and runs must be positive");

  std::string dir = base + "/bench_storage-XXXXXX";
  // mkdtemp rewrites the six X in place, so dir names the real folder afterwards.
  if (!mkdtemp(&dir[0])) die("cannot make a folder under " + base);
  const std::string pool = dir + "/pool";
  mkdir(pool.c_str(), 0750);
  URI uri;
  URI_Parser::parse("file://" + pool, uri);

  std::printf("generating %zu MiB...\n", mib);
  // mib << 20 turns MiB into bytes: 1024 gives 1073741824.
  const Bytes data = make_data(mib << 20);
  Bytes buf(record);
  // Decimal megabytes, so rates print as MB/s: 1024 MiB is about 1073.7 MB.
  const double mb = static_cast<double>(data.size()) / 1e6;

  // none keeps the default options; zstd1 asks for zstd at level 1.
  Client_IO_Base::Options none, zstd1;
  zstd1.compression_method = COMPR_ZSTD;
  zstd1.compression_level = 1;

  struct Row {
    const char* name;
    std::vector<double> write, read, cpu;
  };
  Row plain{"plain file", {}, {}, {}}, plain_nosync{"plain file, no sync", {}, {}, {}},
      rolling{"plain file, rolling", {}, {}, {}}, direct{"plain file, O_DIRECT x2", {}, {}, {}},
      store_none{"store, none", {}, {}, {}}, store_zstd{"store, zstd 1", {}, {}, {}};
  const std::string file = dir + "/plain";
  for (int r = 0; r < runs; ++r) {
    // Each write step passes its own file to seconds(), which deletes it first. Reads pass
    // nothing, so they read the file just written.
    plain_nosync.write.push_back(seconds([&] { plain_write(file, data, record, false); }, file));
    plain_nosync.cpu.push_back(g_cpu);
    if (cold) drop_cache(file);
    plain_nosync.read.push_back(seconds([&] { plain_read(file, buf); }));
    plain.write.push_back(seconds([&] { plain_write(file, data, record, true); }, file));
    plain.cpu.push_back(g_cpu);
    if (cold) drop_cache(file);
    plain.read.push_back(seconds([&] { plain_read(file, buf); }));
    rolling.write.push_back(seconds([&] { rolling_write(file, data, record); }, file));
    rolling.cpu.push_back(g_cpu);
    if (cold) drop_cache(file);
    rolling.read.push_back(seconds([&] { plain_read(file, buf); }));
    // Read right after, as a restore after a backup would: from the disk.
    direct.write.push_back(seconds([&] { direct_write(file, data, record); }, file));
    direct.cpu.push_back(g_cpu);
    direct.read.push_back(seconds([&] { plain_read(file, buf); }));
    // Store rows also delete their image by path under the pool before each write.
    store_none.write.push_back(seconds([&] { store_write(uri, none, "none", data, record); }, pool + "/none"));
    store_none.cpu.push_back(g_cpu);
    if (cold) drop_cache(pool + "/none");
    store_none.read.push_back(seconds([&] { store_read(uri, "none", buf, nullptr); }));
    store_zstd.write.push_back(seconds([&] { store_write(uri, zstd1, "zstd", data, record); }, pool + "/zstd"));
    store_zstd.cpu.push_back(g_cpu);
    if (cold) drop_cache(pool + "/zstd");
    store_zstd.read.push_back(seconds([&] { store_read(uri, "zstd", buf, nullptr); }));
  }
  // Both images are checked byte for byte once, after all runs and outside the timed steps.
  store_read(uri, "none", buf, &data);
  store_read(uri, "zstd", buf, &data);
  struct stat st;
  // Size on disk of the zstd image, for the stored share printed at the end.
  stat((pool + "/zstd").c_str(), &st);

  std::printf("%zu MiB in records of %zu bytes, median of %d runs, page cache %s for reads\n", mib, record, runs,
              cold ? "dropped" : "warm");
  std::printf("%-24s %12s %12s %10s %10s %14s\n", "", "write MB/s", "read MB/s", "w ratio", "r ratio",
              "write CPU s/GB");
  // Ratios above 1 mean faster than the synced plain file: a plain write of 2 s against a row's 1
  // s gives 2.00.
  const double pw = median(plain.write), pr = median(plain.read);
  for (const Row* row : {&plain_nosync, &plain, &rolling, &direct, &store_none, &store_zstd}) {
    const double w = median(row->write), rd = median(row->read);
    // CPU per GB is median CPU seconds over gigabytes written: 0.5 s for 1073.7 MB prints 0.47.
    std::printf("%-24s %12.0f %12.0f %10.2f %10.2f %14.2f\n", row->name, mb / w, mb / rd, pw / w, pr / rd,
                median(row->cpu) / (mb / 1000));
  }
  std::printf("O_DIRECT x2: double-buffered writes past the page cache; its read comes from the disk.\n");
  std::printf("ratios against the plain file written with fdatasync, as the store syncs its images;\n"
              "zstd 1 stored %.1f%% of the raw bytes\n",
              100.0 * static_cast<double>(st.st_size) / static_cast<double>(data.size()));
  // Removes the pool, both images and the plain file.
  std::filesystem::remove_all(dir);
  return 0;
}
