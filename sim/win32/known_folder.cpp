// The one known folder the system asks for, ProgramData, where Windows keeps it: c:\ProgramData,
// which lies inside the simulated machine like every drive path. As on Windows the folder exists.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "host/sim_state.h"
#include "win32/win32_standin.h"

const KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82u, 0xFDC1u, 0x4DC3u, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

namespace {
const wchar_t kProgramData[] = L"C:\\ProgramData";
}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD flags, HANDLE token, PWSTR* path) {
  (void)flags;
  (void)token;
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (std::memcmp(&folder_id, &FOLDERID_ProgramData, sizeof folder_id) != 0) return E_INVALIDARG;
  std::string dir;
  std::string host_path;
  if (sim::machine_dir_from_env(dir) && sim::map_windows_path(dir, "C:\\ProgramData", host_path)) {
    ::mkdir((dir + "/" + sim::kDriveRoot).c_str(), 0755);
    ::mkdir(host_path.c_str(), 0755);
  }
  // The caller frees the text with CoTaskMemFree.
  *path = static_cast<PWSTR>(std::malloc(sizeof kProgramData));
  if (*path == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*path, kProgramData, sizeof kProgramData);
  return S_OK;
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }
