#ifndef BRT_OBJECT_CREATOR_IMPL_T_H
#define BRT_OBJECT_CREATOR_IMPL_T_H

#include <cerrno>
#include <new>

// Makes and destroys objects of the concrete class P behind the creator
// base Base (an Object_Creator_T).
template <typename Base, typename P>
class Object_Creator_Impl_T : public Base {
 public:
  typedef typename Base::Object Object;

  // Null with errno ENOMEM when memory runs out (including inside P's
  // constructor); any other exception of P's constructor propagates, its
  // memory released.
  Object* create() override {
    P* p = nullptr;
    try {
      p = new (std::nothrow) P();
    } catch (const std::bad_alloc&) {
      p = nullptr;
    }
    if (!p) errno = ENOMEM;
    return p;
  }

  void destroy(Object* object) override { delete object; }
};

#endif
