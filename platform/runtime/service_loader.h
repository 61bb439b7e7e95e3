// Loads a service object from a library's exported factory into the
// process's service repository, as a "dynamic" service directive does, but
// with its init arguments given word for word. A directive's parameters
// are one text that the service configurator splits at blanks and in
// which it expands "$NAME", and its parser refuses characters outside
// printable ASCII: a path holding any of these would not come through
// whole.
#ifndef PLATFORM_RUNTIME_SERVICE_LOADER_H
#define PLATFORM_RUNTIME_SERVICE_LOADER_H

#include <string>
#include <vector>

// `library` is found as the configurator finds it ("quillet" names
// libquillet.so); `factory` is "_make_<Name>" of brt/exported_factory.h.
// The service's init gets `name` in the place of a program name, then
// `args`. False with `why` when the library, the factory or the object
// is missing, when a service of that name is loaded already, or when init
// fails; nothing is left behind then. ACE_Service_Config::close() or
// remove(name) ends the service as it ends one that a directive loaded.
bool load_service_object(const std::string& name, const std::string& library, const std::string& factory,
                         const std::vector<std::string>& args, std::string& why);

#endif
