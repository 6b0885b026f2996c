#include "readiness/administrator_rights.h"

#include "common/logging.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "ulpmc_messages.h"

bool holds_administrator_rights() {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                0, &administrators)) {
    return false;
  }
  // A token that UAC filtered holds the group for deny only: that is no membership here.
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

std::int32_t check_administrator_rights(bool switches_devices) {
  if (!switches_devices || holds_administrator_rights()) return kResultSuccess;
  logger->error(kMsgNotElevated);
  return kResultMachineNotReady;
}
