/*
 * Runs the job driver as a child process and turns its newline-separated JSON output into a
 * Driver_Run, probes TCP ports, posts a kept record to a commit route, and hosts two loopback HTTP
 * servers on background threads. Canned_Server answers fixed GET paths from its routes_ map.
 * Proxy_Server hands each request to a hook keyed by exact path, or else forwards it to its target
 * port. Both servers bind to a free loopback port in the constructor and listen on their own
 * thread, and the destructor stops the server before joining that thread.
 */
#include "driver_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "support/process.h"

namespace test {

Driver_Run run_jobdriver(const std::string& definition_path, const std::vector<std::string>& extra,
                         const std::vector<std::string>& env) {
  // Fixed options come first, then `extra`, and the definition path always goes last.
  std::vector<std::string> argv = {JOBDRIVER, "-L", TAPEAGENT, "-t", "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(definition_path);
  const Run_Result r = run_command(argv, 90000, true, env);
  EXPECT_TRUE(r.finished);
  Driver_Run out;
  out.status = r.status;
  out.output = r.output;
  size_t start = 0;
  // Each line runs up to the next '\n'; a last line without a newline runs to the end of the
  // output. Lines that do not parse, or are not objects, stay only in `output`.
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    json_spirit::Value v;
    if (json_spirit::parse_json(r.output.substr(start, end - start), v) && v.type() == json_spirit::obj_type) {
      const json_spirit::Object& line = v.get_obj();
      out.lines.push_back(line);
      std::string event;
      json_spirit::object_get(line, "event", event);
      // Read from every object line, so a later line that carries "run" overrides an earlier one.
      json_spirit::object_get(line, "run", out.run);
      if (event == "alert") {
        int code = 0;
        bool common = false;
        json_spirit::object_get(line, "code", code);
        json_spirit::object_get(line, "common", common);
        // For example, code 11 with "common" true gives "common:11", and without it gives "11".
        out.alerts.push_back((common ? "common:" : "") + std::to_string(code));
      } else if (event == "progress") {
        int percent = -1;
        json_spirit::object_get(line, "percent", percent);
        out.progress.push_back(percent);
      }
    }
    // Skips the newline. After the final line, end equals the size, so start passes it and the
    // loop stops.
    start = end + 1;
  }
  return out;
}

bool can_connect(int port, const char* address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // Only a numeric IPv4 literal is accepted, so a name such as "localhost" returns false without
  // connecting.
  if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
    close(fd);
    return false;
  }
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

int post_kept_record(int port, const std::string& access_key, const std::string& path, std::string& body) {
  std::ifstream file(path);
  const std::string record((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  httplib::Client client("127.0.0.1", port);
  const httplib::Result posted =
      client.Post("/k2/r/v2/sets/commit?module=ndmp", {{"X-Access-Key", access_key}}, record, "application/json");
  // -1 means no HTTP answer at all, such as a refused connection, which no real status can be
  // confused with.
  if (!posted) return -1;
  body = posted->body;
  return posted->status;
}

Canned_Server::Canned_Server(std::map<std::string, std::pair<int, std::string>> routes) : routes_(std::move(routes)) {
  for (const auto& r : routes_) {
    const std::string path = r.first;
    // The path is captured by value and looked up with at() on each request; routes_ is not
    // changed after construction.
    server_.Get(path, [this, path](const httplib::Request&, httplib::Response& res) {
      res.status = routes_.at(path).first;
      res.set_content(routes_.at(path).second, "application/json");
    });
  }
  // Binding before the thread starts makes port() valid as soon as the constructor returns, so a
  // caller may connect at once.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

Canned_Server::~Canned_Server() {
  // stop() must come first, or listen_after_bind never returns and the join blocks.
  server_.stop();
  thread_.join();
}

Proxy_Server::Proxy_Server(int target_port, std::map<std::string, Hook> hooks)
    : target_port_(target_port), hooks_(std::move(hooks)) {
  auto serve = [this](const httplib::Request& req, httplib::Response& res) { this->serve(req, res); };
  server_.Get(".*", serve);
  server_.Post(".*", serve);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

Proxy_Server::~Proxy_Server() {
  server_.stop();
  thread_.join();
}

void Proxy_Server::serve(const httplib::Request& req, httplib::Response& res) {
  // Hooks match req.path exactly, which excludes the query string.
  const auto hook = hooks_.find(req.path);
  if (hook != hooks_.end()) return hook->second(*this, req, res);
  forward(req, res);
}

void Proxy_Server::forward(const httplib::Request& req, httplib::Response& res) {
  httplib::Client client("127.0.0.1", target_port_);
  client.set_read_timeout(30, 0);
  httplib::Headers headers;
  // Only the access key header is passed on; the content type is set by the Post call itself.
  for (const auto& h : req.headers)
    if (h.first == "X-Access-Key") headers.insert(h);
  // req.target keeps the query string, so the target sees the same query the client sent.
  const httplib::Result r = req.method == "POST"
                                ? client.Post(req.target.c_str(), headers, req.body, "application/json")
                                : client.Get(req.target.c_str(), headers);
  if (!r) {
    // 502 with an empty body when the target cannot be reached or does not answer within the 30
    // second read timeout.
    res.status = 502;
    return;
  }
  res.status = r->status;
  res.set_content(r->body, "application/json");
}

}  // namespace test

namespace test {

std::vector<std::string> run_folders_in(const std::string& definition_folder) {
  std::vector<std::string> folders;
  std::error_code error;
  const std::string suffix = ".lock";
  for (const auto& e : std::filesystem::directory_iterator(definition_folder, error)) {
    const std::string name = e.path().filename().string();
    // A name qualifies only if it starts with '.', ends with ".lock", and has at least one
    // character between. For example, ".run-1.lock" gives definition_folder + "/run-1". A missing
    // folder sets error and yields an empty list instead of throwing.
    if (name.size() > 1 + suffix.size() && name[0] == '.' &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      folders.push_back(definition_folder + "/" + name.substr(1, name.size() - 1 - suffix.size()));
  }
  return folders;
}

}  // namespace test
