/*
 * What this host knows of itself: its name, the access keys it shows the
 * storage, and whether it runs the backup server. One per process; safe
 * from any thread.
 */
#ifndef PLATFORM_STORAGE_HOST_MANAGER_H
#define PLATFORM_STORAGE_HOST_MANAGER_H

#include <mutex>
#include <string>

class Host_Manager {
 public:
  static Host_Manager* instance();

  std::string name() const;
  std::string access_key() const;
  void access_key(const std::string& key);
  // The key of the node, used where the host runs the backup server.
  std::string node_access_key() const;
  void node_access_key(const std::string& key);
  bool on_archivd() const;
  void on_archivd(bool on);

 private:
  Host_Manager();

  template <typename T>
  T get(const T& member) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return member;
  }
  template <typename T>
  void set(T& member, const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    member = value;
  }

  mutable std::mutex mutex_;
  std::string name_;
  std::string access_key_;
  std::string node_access_key_;
  bool on_archivd_ = false;
};

#endif
