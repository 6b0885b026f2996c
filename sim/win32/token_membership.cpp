// The Administrators group check on the simulated machine: the one SID the system asks about is
// the built-in Administrators group, and the machine says whether its user holds it.
#include <string>

#include "host/sim_state.h"
#include "win32/win32_standin.h"

namespace {

// The group the stand-in knows; any other SID is never a member.
int administrators_group = 0;

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE sub_authority_count, DWORD sub_authority_0,
                              DWORD sub_authority_1, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, PSID* sid) {
  if (authority == nullptr || sid == nullptr) return FALSE;
  static int other_group = 0;
  const bool nt_authority = authority->Value[5] == 5 && authority->Value[0] == 0;
  const bool administrators = nt_authority && sub_authority_count == 2 &&
                              sub_authority_0 == SECURITY_BUILTIN_DOMAIN_RID &&
                              sub_authority_1 == DOMAIN_ALIAS_RID_ADMINS;
  *sid = administrators ? static_cast<PSID>(&administrators_group) : static_cast<PSID>(&other_group);
  return TRUE;
}

void* FreeSid(PSID) { return nullptr; }

BOOL CheckTokenMembership(HANDLE, PSID sid, PBOOL is_member) {
  if (is_member == nullptr) return FALSE;
  *is_member = FALSE;
  std::string dir;
  sim::Machine machine = {};
  if (sid == &administrators_group && sim::machine_dir_from_env(dir) && sim::load_machine(dir, machine)) {
    *is_member = machine.elevated != 0 ? TRUE : FALSE;
  }
  return TRUE;
}
