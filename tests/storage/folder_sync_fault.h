// Makes fsync of folders fail in this test program, to show what the store
// does when the sync after publishing an image fails.
#pragma once

namespace test {

// While alive, fsync of a folder fails with EIO; files sync as usual.
class Folder_Sync_Fault {
 public:
  Folder_Sync_Fault();
  ~Folder_Sync_Fault();
  Folder_Sync_Fault(const Folder_Sync_Fault&) = delete;
  Folder_Sync_Fault& operator=(const Folder_Sync_Fault&) = delete;
};

}  // namespace test
