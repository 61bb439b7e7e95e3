/*
 * Decodes the alert id into its fields and reports them, with the id as hex text, as one line to
 * the job's sink.
 */
#include "platform/jobs/job_alert.h"

#include <cinttypes>
#include <cstdio>

#include "platform/jobs/job.h"
#include "platform/jobs/job_definition.h"

int write_job_alert(Job& job, int severity, brt::Error_ID_Val id, uint64_t flags,
                    const json_spirit::Value& params, int notify) {
  const brt::Error_ID_Fields f = brt::decode_error_id(id);
  char hex[24];
  // "0x" and 16 hex digits fill 18 of the 24 bytes.
  std::snprintf(hex, sizeof hex, "0x%016" PRIx64, id);
  json_spirit::Object line;
  line["event"] = "alert";
  line["job"] = job.definition().id();
  line["run"] = job.run_id();
  line["severity"] = severity;
  line["id"] = hex;
  line["level"] = f.level;
  // The alert is common when either bit 44 of the id or that flag in `flags` is set.
  line["common"] = f.common || (flags & brt::FLAG_COMMON) != 0;
  line["facility"] = f.facility;
  line["module"] = f.module;
  line["message_type"] = f.message_type;
  line["code"] = f.code;
  line["params"] = params;
  line["notify"] = notify;
  job.report(line);
  return 0;
}
