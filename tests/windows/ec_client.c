// Probe for the EC model driver: one exchange as the tool makes it (open, register request,
// close) and a second handle while the first is held. Exit status 0 when the answers are sane.
#include <windows.h>
#include <stdio.h>

#define EC_IOCTL_XFER 0x9C402410u

static const wchar_t* const kInterface =
    L"\\\\.\\ACPI#QVX5152#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}";

static HANDLE open_interface(void) {
  return CreateFileW(kInterface, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

int main(void) {
  HANDLE device = open_interface();
  if (device == INVALID_HANDLE_VALUE) {
    printf("open failed, GetLastError %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  int failures = 0;
  // Register 0x01: the application's version as two little-endian words.
  unsigned char request[1] = {0x01};
  unsigned char reply[64];
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(device, EC_IOCTL_XFER, request, sizeof request, reply, sizeof reply,
                            &returned, NULL);
  printf("register 0x01: result %d, bytes %lu, GetLastError %lu\n", ok ? 1 : 0,
         (unsigned long)returned, ok ? 0ul : (unsigned long)GetLastError());
  if (ok && returned == 4) {
    printf("version words %u.%u\n", (unsigned)(reply[0] | reply[1] << 8),
           (unsigned)(reply[2] | reply[3] << 8));
  } else {
    ++failures;
  }

  HANDLE second = open_interface();
  if (second != INVALID_HANDLE_VALUE) {
    ok = DeviceIoControl(second, EC_IOCTL_XFER, request, sizeof request, reply, sizeof reply,
                         &returned, NULL);
    DWORD error = ok ? 0 : GetLastError();
    printf("second handle: result %d, GetLastError %lu\n", ok ? 1 : 0, (unsigned long)error);
    if (ok || error != ERROR_SHARING_VIOLATION) ++failures;
    CloseHandle(second);
  } else {
    printf("second open refused, GetLastError %lu\n", (unsigned long)GetLastError());
  }

  if (!CloseHandle(device)) ++failures;
  // The close reached the model when a new exchange can start.
  device = open_interface();
  ok = device != INVALID_HANDLE_VALUE &&
       DeviceIoControl(device, EC_IOCTL_XFER, request, sizeof request, reply, sizeof reply,
                       &returned, NULL);
  printf("after close, new exchange: result %d\n", ok ? 1 : 0);
  if (!ok) ++failures;
  if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  printf("%s\n", failures == 0 ? "EC PROBE PASSED" : "EC PROBE FAILED");
  return failures == 0 ? 0 : 1;
}
