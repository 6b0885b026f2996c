// run_restricted.exe PROGRAM [ARGUMENTS...]: runs PROGRAM as a user without administrator rights
// would, with a copy of this process's token in which the Administrators group only denies, and
// exits with PROGRAM's exit code (255 when it could not be started). The Windows test world uses
// it to show the tool's refusal to switch devices from a console that is not elevated.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Quotes one argument as the C runtime of the started program splits its command line.
std::wstring quoted(const wchar_t* argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t* c = argument; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(*c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += *c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// This process's token with the Administrators group for deny only.
HANDLE restricted_token() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return nullptr;
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  HANDLE restricted = nullptr;
  if (AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                               &administrators)) {
    SID_AND_ATTRIBUTES deny = {administrators, 0};
    if (!CreateRestrictedToken(own, 0, 1, &deny, 0, nullptr, 0, nullptr, &restricted)) restricted = nullptr;
    FreeSid(administrators);
  }
  CloseHandle(own);
  return restricted;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_restricted.exe PROGRAM [ARGUMENTS...]\n");
    return 255;
  }
  std::wstring command_line;
  for (int i = 1; i < argc; ++i) command_line += (i > 1 ? L" " : L"") + quoted(argv[i]);

  const HANDLE token = restricted_token();
  if (token == nullptr) {
    std::fprintf(stderr, "run_restricted: no restricted token (error %lu)\n", GetLastError());
    return 255;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessAsUserW(token, nullptr, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &process)) {
    std::fprintf(stderr, "run_restricted: could not start the program (error %lu)\n", GetLastError());
    CloseHandle(token);
    return 255;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 255;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(token);
  return static_cast<int>(exit_code);
}
