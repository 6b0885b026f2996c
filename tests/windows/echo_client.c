// Talks to the echo test driver the way the tool talks to the EC driver: CreateFileW on the
// interface path with share mode 0, one buffered DeviceIoControl, CloseHandle. Also records how
// wine behaves on the paths the tool depends on (absent interface, second open, bad requests).
// Exit status 0 only when every check holds.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#define ECHO_IOCTL 0x9C402410u
#define ECHO_IOCTL_COUNTS 0x9C402414u
#define UNKNOWN_IOCTL 0x9C402418u

static const wchar_t* const kInterface =
    L"\\\\.\\ACPI#QVX5152#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}";
static const wchar_t* const kAbsent =
    L"\\\\.\\ACPI#QVX5152#0#{00000000-0000-0000-0000-000000000000}";

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

static HANDLE open_interface(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

static void print_bytes(const char* label, const unsigned char* bytes, DWORD count) {
  printf("%s", label);
  for (DWORD i = 0; i < count; ++i) printf(" %02X", bytes[i]);
  printf("\n");
}

int main(void) {
  HANDLE absent = open_interface(kAbsent);
  DWORD absent_error = GetLastError();
  printf("absent path: handle %s, GetLastError %lu\n",
         absent == INVALID_HANDLE_VALUE ? "INVALID" : "valid", (unsigned long)absent_error);
  check(absent == INVALID_HANDLE_VALUE && absent_error == ERROR_FILE_NOT_FOUND,
        "absent interface fails with ERROR_FILE_NOT_FOUND (2)");
  if (absent != INVALID_HANDLE_VALUE) CloseHandle(absent);

  HANDLE device = open_interface(kInterface);
  DWORD open_error = GetLastError();
  check(device != INVALID_HANDLE_VALUE, "interface opens");
  if (device == INVALID_HANDLE_VALUE) {
    printf("open failed, GetLastError %lu\n", (unsigned long)open_error);
    return 1;
  }

  // The driver's create and close counts now, to compare with the counts after the close below.
  ULONG base[2] = {0, 0};
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(device, ECHO_IOCTL_COUNTS, NULL, 0, base, sizeof base, &returned,
                            NULL);
  check(ok && returned == sizeof base, "driver reports its create and close counts");

  // The driver serves one handle at a time. Windows could refuse the second open itself; under
  // wine the open succeeds and the driver refuses the handle's requests instead.
  HANDLE second = open_interface(kInterface);
  DWORD second_error = GetLastError();
  printf("second open while held: handle %s, GetLastError %lu\n",
         second == INVALID_HANDLE_VALUE ? "INVALID" : "valid", (unsigned long)second_error);
  DWORD second_use_error = second_error;
  if (second != INVALID_HANDLE_VALUE) {
    unsigned char probe[1] = {0};
    ok = DeviceIoControl(second, ECHO_IOCTL, probe, sizeof probe, probe, sizeof probe, &returned,
                         NULL);
    second_use_error = ok ? ERROR_SUCCESS : GetLastError();
    printf("ioctl on the second handle: result %d, GetLastError %lu\n", ok ? 1 : 0,
           (unsigned long)second_use_error);
  }
  check(second_use_error == ERROR_SHARING_VIOLATION,
        "second handle while held is refused with ERROR_SHARING_VIOLATION (32)");

  unsigned char in[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
  unsigned char out[16];
  memset(out, 0xEE, sizeof out);
  returned = 0xFFFFFFFFu;
  ok = DeviceIoControl(device, ECHO_IOCTL, in, sizeof in, out, sizeof out, &returned, NULL);
  DWORD ioctl_error = GetLastError();
  printf("ioctl: result %d, bytes returned %lu, GetLastError %lu\n", ok ? 1 : 0,
         (unsigned long)returned, (unsigned long)ioctl_error);
  print_bytes("sent    :", in, sizeof in);
  print_bytes("received:", out, returned <= sizeof out ? returned : 0);
  static const unsigned char expected[5] = {0x05, 0x04, 0x03, 0x02, 0x01};
  check(ok && returned == sizeof expected && memcmp(out, expected, sizeof expected) == 0,
        "ioctl echoes the input reversed and reports 5 bytes");

  returned = 0xFFFFFFFFu;
  ok = DeviceIoControl(device, UNKNOWN_IOCTL, in, sizeof in, out, sizeof out, &returned, NULL);
  DWORD bad_code_error = GetLastError();
  printf("unknown ioctl code: result %d, GetLastError %lu\n", ok ? 1 : 0,
         (unsigned long)bad_code_error);
  check(!ok && bad_code_error == ERROR_INVALID_FUNCTION,
        "unknown code fails with ERROR_INVALID_FUNCTION (1)");

  ok = DeviceIoControl(device, ECHO_IOCTL, in, sizeof in, out, 2, &returned, NULL);
  DWORD small_error = GetLastError();
  printf("output too small: result %d, GetLastError %lu\n", ok ? 1 : 0,
         (unsigned long)small_error);
  check(!ok && small_error == ERROR_INSUFFICIENT_BUFFER,
        "short output buffer fails with ERROR_INSUFFICIENT_BUFFER (122)");

  BOOL closed = CloseHandle(device);
  DWORD close_error = GetLastError();
  printf("CloseHandle: result %d, GetLastError %lu\n", closed ? 1 : 0,
         (unsigned long)close_error);
  check(closed != 0, "CloseHandle succeeds");
  // The second handle still open must not inherit the device: it was refused when it was made.
  if (second != INVALID_HANDLE_VALUE) {
    unsigned char probe[1] = {0};
    ok = DeviceIoControl(second, ECHO_IOCTL, probe, sizeof probe, probe, sizeof probe, &returned,
                         NULL);
    check(!ok && GetLastError() == ERROR_SHARING_VIOLATION,
          "second handle stays refused after the first is closed");
    CloseHandle(second);
  }

  // Opening and using the device again proves the closes reached the driver (the owner was
  // released); the driver's own counts say how many create and close requests it saw.
  HANDLE again = open_interface(kInterface);
  check(again != INVALID_HANDLE_VALUE, "interface opens again after close");
  if (again != INVALID_HANDLE_VALUE) {
    ULONG counts[2] = {0, 0};
    ok = DeviceIoControl(again, ECHO_IOCTL_COUNTS, NULL, 0, counts, sizeof counts, &returned,
                         NULL);
    ULONG new_creates = counts[0] - base[0];
    ULONG new_closes = counts[1] - base[1];
    printf("driver counts since the first open: result %d, creates %lu, closes %lu\n",
           ok ? 1 : 0, (unsigned long)new_creates, (unsigned long)new_closes);
    // Creates: the second open and this one. Closes: the first handle, and the second when its
    // open got through (wine always lets it through; Windows fails the open instead).
    ULONG expected_closes = second != INVALID_HANDLE_VALUE ? 2u : 1u;
    check(ok && new_creates == 2u && new_closes == expected_closes,
          "driver saw every create and one close per closed handle");
    CloseHandle(again);
  }

  printf("%s (%d failed)\n", failures == 0 ? "ALL PASSED" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
