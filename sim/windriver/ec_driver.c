// Spike: the EC model from sim/core inside a WDM driver, serving the EC interface under wine.
// The first file object to be created owns the exchange; wine does not let a driver refuse an
// open (see echo_driver.c), so other handles are refused at their requests.
#include <ntddk.h>

#include "ec_bridge.h"

#define EC_DEVICE_NAME L"\\Device\\ulpmcec"
#define EC_LINK_NAME L"\\DosDevices\\ACPI#QVX5152#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}"
#define EC_IOCTL_XFER 0x9C402410u
#define EC_ERROR_SHARING_VIOLATION 32u

static PFILE_OBJECT owner = NULL;
static FAST_MUTEX lock;
// METHOD_BUFFERED shares one buffer for request and reply, so the request is copied aside.
static uint8_t request[512];

// The model speaks Win32 error codes; NTSTATUS 0xC007xxxx carries one through unchanged.
static NTSTATUS from_win32(uint32_t code) {
  return code == 0 ? STATUS_SUCCESS : (NTSTATUS)(0xC0070000u | (code & 0xFFFFu));
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  ExAcquireFastMutex(&lock);
  uint32_t error = ec_bridge_open();
  if (error == 0) owner = file;
  ExReleaseFastMutex(&lock);
  return complete(irp, from_win32(error), 0);
}

static NTSTATUS NTAPI dispatch_close(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  ExAcquireFastMutex(&lock);
  if (file == owner) {
    owner = NULL;
    ec_bridge_close();
  }
  ExReleaseFastMutex(&lock);
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatch_ioctl(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != EC_IOCTL_XFER)
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (in_length > sizeof request) return complete(irp, STATUS_INVALID_PARAMETER, 0);
  uint8_t* buffer = (uint8_t*)irp->AssociatedIrp.SystemBuffer;
  uint32_t returned = 0;
  uint32_t error = EC_ERROR_SHARING_VIOLATION;
  ExAcquireFastMutex(&lock);
  if (stack->FileObject == owner) {
    if (in_length > 0) RtlCopyMemory(request, buffer, in_length);
    error = ec_bridge_ioctl(request, in_length, buffer, out_length, &returned);
  }
  ExReleaseFastMutex(&lock);
  return complete(irp, from_win32(error), error == 0 ? returned : 0);
}

static void NTAPI driver_unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, EC_LINK_NAME);
  IoDeleteSymbolicLink(&link);
  if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  (void)registry_path;
  ExInitializeFastMutex(&lock);
  ec_bridge_init();
  UNICODE_STRING name;
  UNICODE_STRING link;
  PDEVICE_OBJECT device = NULL;
  RtlInitUnicodeString(&name, EC_DEVICE_NAME);
  RtlInitUnicodeString(&link, EC_LINK_NAME);
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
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
