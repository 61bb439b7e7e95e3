#include "platform/storage/host_manager.h"

#include <limits.h>
#include <unistd.h>

Host_Manager* Host_Manager::instance() {
  static Host_Manager host;
  return &host;
}

Host_Manager::Host_Manager() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0) name_ = name;
}

std::string Host_Manager::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

std::string Host_Manager::access_key() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return access_key_;
}

void Host_Manager::access_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  access_key_ = key;
}

std::string Host_Manager::node_access_key() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return node_access_key_;
}

void Host_Manager::node_access_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  node_access_key_ = key;
}

bool Host_Manager::on_archivd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_archivd_;
}

void Host_Manager::on_archivd(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_archivd_ = on;
}
