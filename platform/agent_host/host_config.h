/*
 * The agent host's configuration file: which library it loads and what it
 * makes of it. One directive per line, words separated by blanks (a word
 * in double quotes keeps its blanks, see config_line_words); '#' starts a
 * comment line:
 *
 *   library      <path of the agent library>            (once, first)
 *   service      <name> <factory> [<init argument> ...] (a service object)
 *   job_creator  <factory> [<init argument> ...]
 *   instance     <factory> [<init argument> ...]        (an instance handler)
 *   listen       <address> <port> [<limit> ...]         (JSON-RPC; port 0: any)
 *   method       <method> <factory> [<init argument> ...]
 *
 * The limits of the JSON-RPC listener are "name=number" words, as the
 * endpoint takes them (request_time_limit_ms, connections_per_peer,
 * worker_idle_ms).
 * Services are started in the order given and ended in reverse.
 */
#ifndef PLATFORM_AGENT_HOST_HOST_CONFIG_H
#define PLATFORM_AGENT_HOST_HOST_CONFIG_H

#include <string>
#include <vector>

#include "platform/rpc/endpoint_config.h"
#include "platform/rpc/json_rpc_endpoint.h"

// The default file, under the product root.
extern const char* const AGENT_HOST_CONFIG_FILE;  // "/etc/opt/brenvik/vellisk3/agent/agent_host.conf"

struct Host_Factory {
  std::string name;  // a service's name; the factory's otherwise
  std::string factory;
  std::vector<std::string> args;
  int line = 0;  // of its directive
};

struct Host_Config {
  std::string path;  // of the file read; empty for a text
  std::string library;
  std::vector<Host_Factory> services;
  std::vector<Host_Factory> job_creators;
  std::vector<Host_Factory> instances;
  std::string listen_address;  // empty: no JSON-RPC endpoint
  int listen_port = 0;
  HTTP_Limits listen_limits;
  std::vector<Endpoint_Binding> methods;
};

// False with `error` saying where and why.
bool parse_host_config(const std::string& text, Host_Config& config, std::string* error);
bool load_host_config(const std::string& path, Host_Config& config, std::string* error);

#endif
