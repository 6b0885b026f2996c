// Linux stand-in for exactly the Win32 calls the system makes. Types and constants carry the
// Windows names and values so the system's code reads the same on both worlds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using UINT = unsigned int;
using PUINT = UINT*;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPCSTR = const char*;
using LPCWSTR = const wchar_t*;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u

#define METHOD_BUFFERED 0u
#define FILE_ANY_ACCESS 0u
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

// Error codes the stand-in reports through GetLastError.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 52 bytes on Windows");

#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD>(l) >> 16) & 0xFFFFu))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD>(l) & 0xFFFFu))

// Device I/O, backed by the simulated machine named by ULPMC_SIM_DIR.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file);
BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size,
                     LPVOID out_buffer, DWORD out_buffer_size, LPDWORD bytes_returned, void* overlapped);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError();
void SetLastError(DWORD error_code);

// Version resources, read from real PE files; Windows paths map into the simulated machine.
DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD length, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length);

// Existence test of a path relative to the current directory or mapped like the others.
BOOL PathFileExistsW(LPCWSTR path);

// Sleeps for real, or only counts when the simulated machine runs a virtual clock.
void Sleep(DWORD milliseconds);

// Membership of the local Administrators group, answered by the simulated machine (its user
// holds the rights unless `ulpmc-sim set elevated=0`).
using PSID = void*;
using PBOOL = BOOL*;
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x20u
#define DOMAIN_ALIAS_RID_ADMINS 0x220u
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE sub_authority_count, DWORD sub_authority_0,
                              DWORD sub_authority_1, DWORD sub_authority_2, DWORD sub_authority_3,
                              DWORD sub_authority_4, DWORD sub_authority_5, DWORD sub_authority_6,
                              DWORD sub_authority_7, PSID* sid);
void* FreeSid(PSID sid);
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member);

// Console control events. Linux has signals instead: SIGINT stands for Ctrl+C, SIGTERM for
// Ctrl+Break and SIGHUP for a closing console. As on Windows the handler runs on a thread of its
// own; when it returns FALSE the signal takes its default course and ends the process.
#define WINAPI
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u
using PHANDLER_ROUTINE = BOOL (*)(DWORD control_type);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// The C runtime's system() returns the command's exit status on Windows; glibc returns a wait
// status. The stand-in runs the command through /bin/sh and returns the exit status as Windows does.
int platform_system(const char* command);
#define system(command) platform_system(command)
