/* The Win32 error codes the simulated world answers with, by the values Windows gives them. Plain
   C, so the EC model, the replay engine and the kernel-mode driver share one list. (Programs that
   see <windows.h> or the stand-in's header know them as ERROR_*.) */
#ifndef ULPMC_SIM_WIN32_ERRORS_H
#define ULPMC_SIM_WIN32_ERRORS_H

#define SIM_ERROR_FILE_NOT_FOUND 2u
#define SIM_ERROR_ACCESS_DENIED 5u
#define SIM_ERROR_INVALID_HANDLE 6u
#define SIM_ERROR_INVALID_DATA 13u
#define SIM_ERROR_BAD_LENGTH 24u
#define SIM_ERROR_GEN_FAILURE 31u
#define SIM_ERROR_SHARING_VIOLATION 32u
#define SIM_ERROR_NOT_SUPPORTED 50u
#define SIM_ERROR_INVALID_PARAMETER 87u
#define SIM_ERROR_INSUFFICIENT_BUFFER 122u
#define SIM_ERROR_NO_DATA 232u

#endif /* ULPMC_SIM_WIN32_ERRORS_H */
