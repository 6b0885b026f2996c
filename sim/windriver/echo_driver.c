// Minimal WDM driver that proves the wine test path: it creates the EC interface device and
// answers one buffered I/O control code by returning the input bytes in reverse order.
#include <ntddk.h>

#define ECHO_DEVICE_NAME L"\\Device\\ulpmcecho"
// The tool opens this link as \\.\ACPI#QVX5152#0#{...}. Wine resolves both \DosDevices\ and
// \??\ here; build with -DECHO_LINK_PREFIX=L"\\??\\" to try the other spelling.
#ifndef ECHO_LINK_PREFIX
#define ECHO_LINK_PREFIX L"\\DosDevices\\"
#endif
#define ECHO_LINK_NAME ECHO_LINK_PREFIX L"ACPI#QVX5152#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}"

#define ECHO_IOCTL 0x9C402410u
// Reports the driver's own counts of create and close requests (two ULONGs).
#define ECHO_IOCTL_COUNTS 0x9C402414u

// One user at a time, as the EC interface behaves. Wine returns the handle of CreateFileW before
// the driver sees IRP_MJ_CREATE, ignores its status, the share mode and IoCreateDevice's
// Exclusive flag. So the first file object to be created owns the device until its close, and
// requests on any other file object fail with STATUS_SHARING_VIOLATION.
static PFILE_OBJECT volatile owner = NULL;
static volatile LONG creates = 0;
static volatile LONG closes = 0;

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  InterlockedIncrement(&creates);
  if (InterlockedCompareExchangePointer((PVOID volatile*)&owner, file, NULL) != NULL)
    return complete(irp, STATUS_SHARING_VIOLATION, 0);
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatch_close(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  InterlockedIncrement(&closes);
  InterlockedCompareExchangePointer((PVOID volatile*)&owner, NULL, file);
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatch_ioctl(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // METHOD_BUFFERED: input and output share one system buffer.
  UCHAR* buffer = (UCHAR*)irp->AssociatedIrp.SystemBuffer;
  if (stack->FileObject != owner) return complete(irp, STATUS_SHARING_VIOLATION, 0);
  if (code == ECHO_IOCTL_COUNTS) {
    ULONG counts[2] = {(ULONG)creates, (ULONG)closes};
    if (out_length < sizeof counts) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(buffer, counts, sizeof counts);
    return complete(irp, STATUS_SUCCESS, sizeof counts);
  }
  if (code != ECHO_IOCTL) return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  if (out_length < in_length) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  for (ULONG i = 0; i < in_length / 2; ++i) {
    UCHAR t = buffer[i];
    buffer[i] = buffer[in_length - 1 - i];
    buffer[in_length - 1 - i] = t;
  }
  return complete(irp, STATUS_SUCCESS, in_length);
}

static void NTAPI driver_unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, ECHO_LINK_NAME);
  IoDeleteSymbolicLink(&link);
  if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  (void)registry_path;
  UNICODE_STRING name;
  UNICODE_STRING link;
  PDEVICE_OBJECT device = NULL;
  RtlInitUnicodeString(&name, ECHO_DEVICE_NAME);
  RtlInitUnicodeString(&link, ECHO_LINK_NAME);
  NTSTATUS status =
      IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_ioctl;
  driver->DriverUnload = driver_unload;
  return STATUS_SUCCESS;
}
