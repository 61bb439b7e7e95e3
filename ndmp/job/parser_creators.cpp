// The four parser creators that host processes find by name.
#include "brt/exported_factory.h"
#include "brt/object_creator_impl_t.h"
#include "ndmp/job/options_parsers.h"
#include "ndmp/job/source_parsers.h"
#include "platform/jobs/object_creator_t.h"

namespace {

// Every export below is typed by this one creator of YAJL handlers, so a host that looks up any of
// the four names gets the same interface back.
typedef Object_Creator_T<YAJL_Handler> Parser_Creator;

}  // namespace

// Each export pairs a name with Object_Creator_Impl_T over one parser class. The four differ only
// in that class: source or options, for backup or for restore.
BRT_EXPORTED_FACTORY_FINI(NDMP_Backup_Source_Parser_Creator, Parser_Creator,
                          Object_Creator_Impl_T<Parser_Creator, ndmp::Backup_Source_Parser>)
BRT_EXPORTED_FACTORY_FINI(NDMP_Backup_Options_Parser_Creator, Parser_Creator,
                          Object_Creator_Impl_T<Parser_Creator, ndmp::Backup_Options_Parser>)
BRT_EXPORTED_FACTORY_FINI(NDMP_Restore_Source_Parser_Creator, Parser_Creator,
                          Object_Creator_Impl_T<Parser_Creator, ndmp::Restore_Source_Parser>)
BRT_EXPORTED_FACTORY_FINI(NDMP_Restore_Options_Parser_Creator, Parser_Creator,
                          Object_Creator_Impl_T<Parser_Creator, ndmp::Restore_Options_Parser>)
