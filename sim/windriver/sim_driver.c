// ulpmcsim.sys: the simulated machine (sim/core) inside a WDM driver, for the Windows build under
// wine. Two devices:
// - the EC device, reached through the interface link of the board the machine names (none for a
//   machine without EC), answering IOCTL_XFER_ULPMC as the EC driver does;
// - a test-only control device (\\.\ULPMCSIMCTL) to upload and download the whole machine, to
//   switch its simulated devices, and to load a recorded run that answers instead of the machine
//   (simctl_ioctl.h).
//
// Wine returns the handle of CreateFileW before the driver sees IRP_MJ_CREATE and ignores its
// status, and CloseHandle never waits for IRP_MJ_CLOSE. So an open the machine refuses (held by
// another handle, an open fault) cannot fail CreateFileW here: the refusal is remembered in the
// file object and every request on it fails with the refusal's error code instead. A close
// failure of the machine is lost the same way.
//
// The EC device and the switch request ask one answerer (core/answerer.h): the machine, or the
// replay while a recorded run is loaded (sim_bridge.h). It is picked when the driver starts and
// whenever a replay is loaded or dropped, and the interface link is the one of its board. Under a
// replay, the recording's failed opens of other boards then fail in the object manager as they did
// for the tool, and one that the recording shows on the linked board is remembered like a refusal
// of the machine.
#include <ntddk.h>

#include "ulpmc_interface.h"
#include "sim_bridge.h"
#include "simctl_ioctl.h"
#include "core/win32_errors.h"

#define EC_DEVICE_NAME L"\\Device\\ulpmcsim"

static PDEVICE_OBJECT ec_device = NULL;
static PDEVICE_OBJECT control_device = NULL;
static FAST_MUTEX lock;
static struct sim_answerer answerer;  // the machine, or the replay while one is loaded
static uint32_t linked_board = 0;     // board whose interface link exists, 0 for none
// The file object whose open the machine accepted; it alone may exchange and close.
static PFILE_OBJECT owner = NULL;
// METHOD_BUFFERED shares one buffer for request and reply, so the request is copied aside.
static uint8_t request[512];

// The model speaks Win32 error codes; NTSTATUS 0xC007xxxx carries one through to GetLastError.
static NTSTATUS from_win32(uint32_t code) {
  return code == 0 ? STATUS_SUCCESS : (NTSTATUS)(0xC0070000u | (code & 0xFFFFu));
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Called when the driver starts and whenever a replay is loaded or dropped, with the lock held.
static void choose_answerer(void) { answerer = sim_replay_loaded() ? sim_replay_answerer() : sim_bridge_model(); }

// Makes the interface link match the answerer's board. Called with the lock held.
static NTSTATUS update_interface_link(void) {
  uint32_t board = answerer.kind->board(answerer.self);
  if (ulpmc_board_model(board) == NULL) board = 0;
  if (board == linked_board) return STATUS_SUCCESS;
  UNICODE_STRING link;
  if (linked_board != 0) {
    RtlInitUnicodeString(&link, ulpmc_board_model(linked_board)->interface_link);
    IoDeleteSymbolicLink(&link);
    linked_board = 0;
  }
  if (board == 0) return STATUS_SUCCESS;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, EC_DEVICE_NAME);
  RtlInitUnicodeString(&link, ulpmc_board_model(board)->interface_link);
  NTSTATUS status = IoCreateSymbolicLink(&link, &name);
  if (NT_SUCCESS(status)) linked_board = board;
  return status;
}

static NTSTATUS NTAPI dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (device != ec_device) return complete(irp, STATUS_SUCCESS, 0);
  ExAcquireFastMutex(&lock);
  uint32_t error = answerer.kind->open(answerer.self, linked_board);
  if (error == 0) owner = file;
  // 0 for the owner; the refusal's error code for any other file object.
  file->FsContext = (PVOID)(ULONG_PTR)error;
  ExReleaseFastMutex(&lock);
  return complete(irp, from_win32(error), 0);
}

static NTSTATUS NTAPI dispatch_close(PDEVICE_OBJECT device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (device == ec_device) {
    ExAcquireFastMutex(&lock);
    if (file == owner) {
      owner = NULL;
      answerer.kind->close(answerer.self);  // its error cannot reach CloseHandle under wine
    }
    ExReleaseFastMutex(&lock);
  }
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS ec_ioctl(PIRP irp, PIO_STACK_LOCATION stack) {
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_XFER_ULPMC)
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (in_length > sizeof request) return complete(irp, STATUS_INVALID_PARAMETER, 0);
  uint8_t* buffer = (uint8_t*)irp->AssociatedIrp.SystemBuffer;
  uint32_t returned = 0;
  uint32_t error;
  ExAcquireFastMutex(&lock);
  if (stack->FileObject == owner) {
    if (in_length > 0) RtlCopyMemory(request, buffer, in_length);
    const uint8_t* in = in_length > 0 ? request : NULL;
    error = answerer.kind->request(answerer.self, in, in_length, buffer, out_length, &returned);
    // The I/O manager copies this many bytes of the system buffer to the caller.
    if (returned > out_length) returned = out_length;
  } else if (stack->FileObject->FsContext != NULL) {
    error = (uint32_t)(ULONG_PTR)stack->FileObject->FsContext;  // the open was refused
  } else {
    error = SIM_ERROR_INVALID_HANDLE;  // an upload replaced the machine this handle held
  }
  ExReleaseFastMutex(&lock);
  return complete(irp, from_win32(error), error == 0 ? returned : 0);
}

// Both texts must end inside their arrays.
static int terminated(const char* text, ULONG size) {
  for (ULONG i = 0; i < size; ++i) {
    if (text[i] == '\0') return 1;
  }
  return 0;
}

// PnpSwitch.exe's request: the answerer's status is the reply.
static uint32_t control_switch(uint8_t* buffer, ULONG in_length, ULONG out_length, uint32_t* returned) {
  struct simctl_switch_request switch_request;
  if (in_length != sizeof switch_request || out_length < sizeof(int32_t)) return SIM_ERROR_INVALID_PARAMETER;
  RtlCopyMemory(&switch_request, buffer, sizeof switch_request);
  if (!terminated(switch_request.class_guid, sizeof switch_request.class_guid) ||
      !terminated(switch_request.instance_path, sizeof switch_request.instance_path)) {
    return SIM_ERROR_INVALID_PARAMETER;
  }
  int32_t status = answerer.kind->switch_device(answerer.self, switch_request.class_guid, switch_request.instance_path,
                                                switch_request.enable);
  RtlCopyMemory(buffer, &status, sizeof status);
  *returned = sizeof status;
  return 0;
}

static NTSTATUS control_ioctl(PIRP irp, PIO_STACK_LOCATION stack) {
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  uint8_t* buffer = (uint8_t*)irp->AssociatedIrp.SystemBuffer;
  uint32_t error = 0;
  uint32_t returned = 0;
  int renewed = 0;  // the machine or the answerer changed: no handle holds it, the link follows it
  ExAcquireFastMutex(&lock);
  switch (code) {
    case IOCTL_SIMCTL_UPLOAD:
      error = sim_bridge_upload(buffer, in_length);
      renewed = error == 0;
      break;
    case IOCTL_SIMCTL_DOWNLOAD:
      error = sim_bridge_download(buffer, out_length, &returned);
      break;
    case IOCTL_SIMCTL_SWITCH:
      error = control_switch(buffer, in_length, out_length, &returned);
      break;
    case IOCTL_SIMCTL_REPLAY_LOAD:
      error = in_length > SIMCTL_MAX_SCRIPT ? SIM_ERROR_BAD_LENGTH : sim_replay_load(buffer, in_length);
      choose_answerer();
      renewed = error == 0;
      break;
    case IOCTL_SIMCTL_REPLAY_DROP:
      sim_replay_drop();
      choose_answerer();
      renewed = 1;
      break;
    case IOCTL_SIMCTL_REPLAY_STATE:
      error = sim_replay_state(buffer, out_length, &returned);
      break;
    default:
      ExReleaseFastMutex(&lock);
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  NTSTATUS status = from_win32(error);
  if (renewed) {
    owner = NULL;
    status = update_interface_link();
  }
  ExReleaseFastMutex(&lock);
  return complete(irp, status, error == 0 ? returned : 0);
}

static NTSTATUS NTAPI dispatch_ioctl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  return device == control_device ? control_ioctl(irp, stack) : ec_ioctl(irp, stack);
}

static void delete_control_link(void) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, SIMCTL_LINK_NAME);
  IoDeleteSymbolicLink(&link);
}

static void NTAPI driver_unload(PDRIVER_OBJECT driver) {
  (void)driver;
  ExAcquireFastMutex(&lock);
  sim_replay_drop();
  sim_bridge_init();
  choose_answerer();
  update_interface_link();
  ExReleaseFastMutex(&lock);
  delete_control_link();
  if (control_device != NULL) IoDeleteDevice(control_device);
  if (ec_device != NULL) IoDeleteDevice(ec_device);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  (void)registry_path;
  ExInitializeFastMutex(&lock);
  sim_bridge_init();
  choose_answerer();
  UNICODE_STRING name;
  UNICODE_STRING link;
  RtlInitUnicodeString(&name, EC_DEVICE_NAME);
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &ec_device);
  if (!NT_SUCCESS(status)) return status;
  RtlInitUnicodeString(&name, SIMCTL_DEVICE_NAME);
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &control_device);
  if (NT_SUCCESS(status)) {
    RtlInitUnicodeString(&link, SIMCTL_LINK_NAME);
    status = IoCreateSymbolicLink(&link, &name);
  }
  if (!NT_SUCCESS(status)) {
    if (control_device != NULL) IoDeleteDevice(control_device);
    IoDeleteDevice(ec_device);
    control_device = NULL;
    ec_device = NULL;
    return status;
  }
  // The first machine has no board, so no interface link exists until a test uploads one.
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_ioctl;
  driver->DriverUnload = driver_unload;
  return STATUS_SUCCESS;
}
