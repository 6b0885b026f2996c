// Linux stand-in for exactly the Win32 calls the system makes. Types and constants carry the
// Windows names and values so the system's code reads the same on both worlds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
using LPSTR = char*;
using LPWSTR = wchar_t*;
using LPBOOL = BOOL*;
using HMODULE = void*;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u

// Error codes the stand-in reports through GetLastError.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_WRITE_FAULT 29u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815u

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

// Device I/O, backed by the simulated machine named by ULPMC_SIM_DIR.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file);
BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned, void* overlapped);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError();
void SetLastError(DWORD error_code);

// Version resources, read from real PE files; Windows paths map into the simulated machine.
DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD length, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length);

// A program's file name looked for as the command interpreter would: the current directory,
// then PATH (search_path.cpp). Only a null folder list, extension and file part are answered.
DWORD SearchPathW(LPCWSTR path, LPCWSTR file_name, LPCWSTR extension, DWORD buffer_length, LPWSTR buffer,
                  LPWSTR* file_part);

// Folders and files by path (file_system.cpp); drive paths (c:\...) lie inside the simulated
// machine. A symbolic link is reported as a reparse point. _commit is fsync.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_WRITE_THROUGH 0x8u
DWORD GetFileAttributesW(LPCWSTR file_name);

// The entry of one path as its folder lists it, a link not followed (file_system.cpp): only a
// path without wildcards is answered, and its one entry. A symbolic link shows
// FILE_ATTRIBUTE_REPARSE_POINT (with FILE_ATTRIBUTE_DIRECTORY when it points at a folder) and the
// reparse tag of a symbolic link in dwReserved0, as Windows shows a link or a junction.
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  wchar_t cFileName[MAX_PATH];
  wchar_t cAlternateFileName[14];
};
HANDLE FindFirstFileW(LPCWSTR file_name, WIN32_FIND_DATAW* find_data);
BOOL FindClose(HANDLE find_file);

// Whether a file is a program this process could start (binary_type.cpp): a file, not a folder,
// that this user may execute, which is what /bin/sh runs. Its type is always SCS_64BIT_BINARY;
// anything else is FALSE with ERROR_BAD_EXE_FORMAT (a folder: ERROR_ACCESS_DENIED, as Windows).
#define SCS_64BIT_BINARY 6u
#define ERROR_BAD_EXE_FORMAT 193u
BOOL GetBinaryTypeW(LPCWSTR application_name, LPDWORD binary_type);
BOOL CreateDirectoryW(LPCWSTR path_name, void* security_attributes);
BOOL DeleteFileW(LPCWSTR file_name);
BOOL MoveFileExW(LPCWSTR existing_file_name, LPCWSTR new_file_name, DWORD flags);
int _commit(int fd);

// The Windows folder, c:\windows of the simulated machine as the Linux path it lies at, and the
// process's current directory (system_folders.cpp). Each gives the path's length,
// or the size it needs (terminator included) when the buffer is too small, or 0.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

// The known folder ProgramData (known_folder.cpp): c:\ProgramData, inside the simulated machine
// like every drive path, made when it is not there yet. The text is freed with CoTaskMemFree.
using HRESULT = std::int32_t;
using PWSTR = wchar_t*;
#define S_OK 0
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define SUCCEEDED(hr) ((hr) >= 0)
#define FAILED(hr) ((hr) < 0)
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;
extern const KNOWNFOLDERID FOLDERID_ProgramData;
#define KF_FLAG_DEFAULT 0u
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD flags, HANDLE token, PWSTR* path);
void CoTaskMemFree(LPVOID memory);

// Named mutexes (named_mutex.cpp), machine-wide: every process of one simulated machine sees the
// same mutex, held with flock on a file in the machine's directory and released by the kernel when
// its owner ends, however it ends. Without a machine a mutex is the process's own. The stand-in
// makes only what the system asks for: a named mutex not owned at its creation. Its handle is
// never passed to CloseHandle (that one closes EC interface handles): it lives until the process
// ends, as the system keeps it.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
HANDLE CreateMutexW(void* mutex_attributes, BOOL initial_owner, LPCWSTR name);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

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
#define SECURITY_NT_AUTHORITY \
  {                           \
    { 0, 0, 0, 0, 0, 5 }      \
  }
#define SECURITY_BUILTIN_DOMAIN_RID 0x20u
#define DOMAIN_ALIAS_RID_ADMINS 0x220u
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE sub_authority_count, DWORD sub_authority_0,
                              DWORD sub_authority_1, DWORD sub_authority_2, DWORD sub_authority_3,
                              DWORD sub_authority_4, DWORD sub_authority_5, DWORD sub_authority_6,
                              DWORD sub_authority_7, PSID* sid);
void* FreeSid(PSID sid);
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member);

// Folder handles and their security (folder_security.cpp), over stat, chown and chmod. A SID,
// ACL and ACE have Windows' layout. The stand-in's accounts: a Linux user id u is the SID
// S-1-5-21-0-0-0-u, and the process's own account is that of geteuid(). A folder's owner is its
// user id; its DACL gives the owner what the mode's owner bits allow, and Users (BU) what the
// group bits allow, and Everyone (WD) what the other bits allow, each with OICI. A DACL set
// (SetSecurityInfo, or CreateDirectoryW with a descriptor) goes back to a mode the same way:
// entries for Administrators, SYSTEM or the own account make the owner bits, any other entry the
// group and other bits; the owner becomes geteuid() (Administrators and SYSTEM are the process's
// own user on Linux). A folder handle is an O_PATH descriptor of the folder itself (a link is
// not followed); share modes are not modelled, so nothing keeps the folder from being renamed.
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define DELETE 0x00010000u
#define GENERIC_ALL 0x10000000u
#define MAXIMUM_ALLOWED 0x02000000u
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_ADD_FILE 0x0002u
#define FILE_ADD_SUBDIRECTORY 0x0004u
#define FILE_WRITE_EA 0x0010u
#define FILE_TRAVERSE 0x0020u
#define FILE_DELETE_CHILD 0x0040u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define ERROR_INVALID_OWNER 1307u

struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
#define ACCESS_ALLOWED_ACE_TYPE 0x0u
#define ACCESS_DENIED_ACE_TYPE 0x1u
#define OBJECT_INHERIT_ACE 0x1u
#define CONTAINER_INHERIT_ACE 0x2u
#define ACL_REVISION 2u

using PSECURITY_DESCRIPTOR = void*;
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
#define SDDL_REVISION_1 1u
// Knows exactly the descriptors the system makes: "O:" BA or SY, then "D:P" and entries
// "(A;OICI;<FA or 0x hex mask>;;;<BA, SY or BU>)"; anything else is ERROR_INVALID_PARAMETER.
// The descriptor is freed with LocalFree.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, std::uint32_t* size);
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted);
void* LocalFree(void* memory);

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };
using SECURITY_INFORMATION = DWORD;
#define OWNER_SECURITY_INFORMATION 0x1u
#define DACL_SECURITY_INFORMATION 0x4u
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000u
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl,
                      PACL sacl);
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
BOOL EqualSid(PSID first, PSID second);
enum WELL_KNOWN_SID_TYPE { WinLocalSystemSid = 22, WinBuiltinAdministratorsSid = 26 };
BOOL IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type);

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);

// The process's token: its user is the account of geteuid(), and privileges exist only in name
// (root may change any folder's owner and mode; nobody else may change another's).
#define TOKEN_QUERY 0x0008u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define SE_PRIVILEGE_ENABLED 0x2u
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct LUID {
  DWORD LowPart;
  std::int32_t HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information, DWORD length,
                         LPDWORD return_length);
BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, LUID* luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                           TOKEN_PRIVILEGES* previous_state, LPDWORD return_length);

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

// Text conversion between UTF-8 (code page CP_UTF8, the only one the stand-in knows) and wide
// text. wchar_t holds UTF-32 here where Windows holds UTF-16; callers only pass the buffers on.
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x08u
#define WC_ERR_INVALID_CHARS 0x80u
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int text_length, LPWSTR wide, int wide_length);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_length, LPSTR text, int text_length,
                        LPCSTR default_char, LPBOOL used_default_char);

// The console's output code page: a Linux terminal shows UTF-8, and only UTF-8 can be set.
UINT GetConsoleOutputCP();
BOOL SetConsoleOutputCP(UINT code_page);

// The path of the running program (module must be null), from /proc/self/exe.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);

// The wide C runtime calls. _wfopen never waits: a FIFO is opened without blocking and a
// directory is refused (EACCES), as Windows' _wfopen refuses one.
std::FILE* _wfopen(const wchar_t* file_name, const wchar_t* mode);
int _fileno(std::FILE* stream);
std::intptr_t _get_osfhandle(int fd);

// The kind of an open file, for a handle from _get_osfhandle.
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u
DWORD GetFileType(HANDLE file);

// _wsystem as Windows' C runtime has it: the command goes to the command interpreter (cmd /c
// there, /bin/sh here, see run_command.cpp) and the command's whole exit status comes back (128 +
// the signal's number for one ended by a signal, as a shell says it), or -1 with errno set when
// no interpreter could be started; a command that ran leaves errno as it was. The caller's own
// SIGINT handling stays in force while it waits.
int _wsystem(const wchar_t* command);

// A program of the simulated world that ends with an exit status beyond 8 bits records it in the
// file this variable names, so that _wsystem can give the whole status as Windows does.
#define ULPMC_EXIT_STATUS_FILE_VARIABLE "ULPMC_EXIT_STATUS_FILE"
