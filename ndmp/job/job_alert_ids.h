// Alert identifiers of the NDMP jobs.
#ifndef NDMP_JOB_JOB_ALERT_IDS_H
#define NDMP_JOB_JOB_ALERT_IDS_H

#include "platform/jobs/error_id.h"

namespace ndmp {

const unsigned NDMP_ALERT_FACILITY = 3;
const unsigned NDMP_ALERT_MODULE = 0x1d;

constexpr brt::Error_ID_Val ndmp_alert_id(unsigned code) {
  return brt::make_error_id(brt::LV_ERROR, NDMP_ALERT_FACILITY, NDMP_ALERT_MODULE, 0, code);
}

const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_GET_BACKUP_ENTRIES = ndmp_alert_id(1);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_GET_LAST_INSTANCE = ndmp_alert_id(2);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_SET_DATA_AGENT = ndmp_alert_id(3);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_AGENT = ndmp_alert_id(4);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_DEVICE = ndmp_alert_id(5);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_SET_ENV = ndmp_alert_id(6);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_CONNECT_DATA_AGENT = ndmp_alert_id(7);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_GET_FS_INFO = ndmp_alert_id(8);
const brt::Error_ID_Val AGENT_NDMP_ERROR_VOLUME_OFFLINE = ndmp_alert_id(9);
const brt::Error_ID_Val AGENT_NDMP_ERROR_VOLUME_NOT_EXIST = ndmp_alert_id(10);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_BACKUP = ndmp_alert_id(11);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_RESTORE = ndmp_alert_id(12);
const brt::Error_ID_Val AGENT_NDMP_ERROR_INVALID_SOURCE_ENTRIES = ndmp_alert_id(13);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_GET_INCARNATION = ndmp_alert_id(14);
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_COLLECT_SIZE = ndmp_alert_id(15);
// Another run held the volume's lock for all the time this run could wait.
const brt::Error_ID_Val AGENT_NDMP_ERROR_VOLUME_BUSY = ndmp_alert_id(16);
// The target's pool could not be reached or listed, so the backup can take
// no number that no image holds; params [pool id].
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_LIST_POOL = ndmp_alert_id(17);
// The note of the level the filer may date could not be written, so the
// filer's backup does not start; params [folder of the notes].
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_WRITE_NOTE = ndmp_alert_id(18);
// A folder of kept records or notes exists but cannot be read: what it
// holds may bound the level; params [what failed].
const brt::Error_ID_Val AGENT_NDMP_ERROR_FAILED_TO_READ_JOB_DATA = ndmp_alert_id(19);

// Common catalog codes: the bare code, raised with FLAG_COMMON.
const brt::Error_ID_Val COMMON_CODE_FAILED_TO_GET_CATALOG = 44;
const brt::Error_ID_Val COMMON_CODE_FAILED_TO_COMMIT_CATALOG = 45;
const brt::Error_ID_Val COMMON_CODE_FAILED_TO_PARSE_CATALOG = 68;

}  // namespace ndmp

#endif
