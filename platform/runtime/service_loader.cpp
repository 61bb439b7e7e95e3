/*
 * Loads a service object from a shared library through a factory symbol, initialises it with a
 * name-first argument vector and inserts it into ACE's service repository. Each failed step
 * returns false with a reason in `why`. Only a successful insert hands the record to the
 * repository.
 */
#include "platform/runtime/service_loader.h"

#include <ace/DLL.h>
#include <ace/Service_Object.h>
#include <ace/Service_Repository.h>
#include <ace/Service_Types.h>

#include <memory>

#include "platform/runtime/arg_vector.h"

namespace {

typedef ACE_Service_Object* (*Factory)(ACE_Service_Object_Exterminator*);

}  // namespace

bool load_service_object(const std::string& name, const std::string& library, const std::string& factory,
                         const std::vector<std::string>& args, std::string& why) {
  ACE_Service_Repository* repository = ACE_Service_Repository::instance();
  // The name is checked before any library is loaded.
  if (repository->find(name.c_str(), nullptr, false) != -1) {
    why = "a service named " + name + " is loaded already";
    return false;
  }
  ACE_DLL dll;
  if (dll.open(library.c_str()) != 0) {
    const char* error = dll.error();
    why = "cannot load library " + library + (error ? std::string(": ") + error : std::string());
    return false;
  }
  auto make = reinterpret_cast<Factory>(dll.symbol(factory.c_str(), 1));
  if (!make) {
    why = library + " has no " + factory;
    return false;
  }
  // The factory fills in the deleter that the library uses for its own object.
  ACE_Service_Object_Exterminator gobbler = nullptr;
  ACE_Service_Object* object = make(&gobbler);
  if (!object) {
    why = factory + " gave nothing";
    return false;
  }
  // From here the record owns the object and gives it back through the
  // library's own deleter, before it lets the library go.
  std::unique_ptr<ACE_Service_Type> record(new ACE_Service_Type(
      name.c_str(),
      new ACE_Service_Object_Type(object, name.c_str(), ACE_Service_Type::DELETE_OBJ | ACE_Service_Type::DELETE_THIS,
                                  gobbler),
      dll, true));
  // The words must outlive init(), which gets pointers into them.
  Arg_Vector argv(name, args);
  // On this return and the next one, the unique_ptr destroys the record, and the object with it.
  if (record->type()->init(argv.argc(), argv.argv()) != 0) {
    why = name + ": init failed";
    return false;
  }
  if (repository->insert(record.get()) != 0) {
    why = "the service repository is full";
    return false;
  }
  // The repository owns the record from here.
  record.release();
  return true;
}
