#ifndef PLATFORM_JOBS_OBJECT_CREATOR_T_H
#define PLATFORM_JOBS_OBJECT_CREATOR_T_H

// Creator of framework objects, loaded through an exported factory. The
// framework calls init with its arguments before the first create and
// fini before the creator is deleted.
class Object_Creator {
 public:
  Object_Creator();
  virtual ~Object_Creator();

  Object_Creator(const Object_Creator&) = delete;
  Object_Creator& operator=(const Object_Creator&) = delete;

  // Keeps a copy of the arguments: the caller's vector need not outlive
  // the call. -1 with errno ENOMEM when the copy cannot be made.
  virtual int init(int argc, char** argv);
  // Drops the arguments; init may be called again afterwards.
  virtual int fini();

  int argc() const { return argc_; }
  char* const* argv() const { return argv_; }

 private:
  void release_args();

  int argc_;
  char** argv_;  // argc_ copies and a null end
};

template <typename T>
class Object_Creator_T : public Object_Creator {
 public:
  typedef T Object;

  // A new object, or null with errno set.
  virtual T* create() = 0;
  // Deletes what create gave; null is ignored.
  virtual void destroy(T* object) = 0;
};

#endif
