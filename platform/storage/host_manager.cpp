/*
 * Keeps the host's identity in one function-local static instance, created on first use. Every
 * field is read and written under one mutex through get and set, so each access copies a whole
 * value.
 */
#include "platform/storage/host_manager.h"

#include <limits.h>
#include <unistd.h>

Host_Manager* Host_Manager::instance() {
  static Host_Manager host;
  return &host;
}

Host_Manager::Host_Manager() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the array keeps the zeroed last byte as a terminator even when the
  // name is cut short.
  if (gethostname(name, sizeof name - 1) == 0) name_ = name;
}

std::string Host_Manager::name() const { return get(name_); }
std::string Host_Manager::access_key() const { return get(access_key_); }
void Host_Manager::access_key(const std::string& key) { set(access_key_, key); }
std::string Host_Manager::node_access_key() const { return get(node_access_key_); }
void Host_Manager::node_access_key(const std::string& key) { set(node_access_key_, key); }
bool Host_Manager::on_archivd() const { return get(on_archivd_); }
void Host_Manager::on_archivd(bool on) { set(on_archivd_, on); }
