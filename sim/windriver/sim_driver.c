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
// While a recorded run is loaded, the EC device answers from the replay (sim_replay_* in
// sim_bridge.h) and the interface link is the one of the board the recording opens; the
// recording's failed opens of other boards then fail in the object manager as they did for the
// tool, and one that the recording shows on the linked board is remembered like a refusal of the
// machine.
#include <ntddk.h>

#include "common/ulpmc_interface.h"
#include "sim_bridge.h"
#include "simctl_ioctl.h"
#include "core/win32_errors.h"

#define EC_DEVICE_NAME L"\\Device\\ulpmcsim"

// Indexed by board: 1 Corvo8, 2 Tessel6, 3 Tessel8/10.
static const WCHAR* const interface_links[] = {
    NULL,
    ULPMC_INTERFACE_LINK(ULPMC_HARDWARE_ID_CORVO8),
    ULPMC_INTERFACE_LINK(ULPMC_HARDWARE_ID_TESSEL6),
    ULPMC_INTERFACE_LINK(ULPMC_HARDWARE_ID_TESSEL8),
};
#define BOARD_COUNT (sizeof interface_links / sizeof interface_links[0])

static PDEVICE_OBJECT ec_device = NULL;
static PDEVICE_OBJECT control_device = NULL;
static FAST_MUTEX lock;
static uint32_t linked_board = 0;  // board whose interface link exists, 0 for none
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

// Makes the interface link match the replay's board, or else the machine's. Called with the lock
// held.
static NTSTATUS update_interface_link(void) {
  uint32_t board = sim_replay_loaded() ? sim_replay_board() : sim_bridge_board();
  if (board >= BOARD_COUNT) board = 0;
  if (board == linked_board) return STATUS_SUCCESS;
  UNICODE_STRING link;
  if (linked_board != 0) {
    RtlInitUnicodeString(&link, interface_links[linked_board]);
    IoDeleteSymbolicLink(&link);
    linked_board = 0;
  }
  if (board == 0) return STATUS_SUCCESS;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, EC_DEVICE_NAME);
  RtlInitUnicodeString(&link, interface_links[board]);
  NTSTATUS status = IoCreateSymbolicLink(&link, &name);
  if (NT_SUCCESS(status)) linked_board = board;
  return status;
}

static NTSTATUS NTAPI dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (device != ec_device) return complete(irp, STATUS_SUCCESS, 0);
  ExAcquireFastMutex(&lock);
  uint32_t error = sim_replay_loaded() ? sim_replay_open() : sim_bridge_open();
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
      // Its error cannot reach CloseHandle under wine.
      if (sim_replay_loaded()) {
        sim_replay_close();
      } else {
        sim_bridge_close();
      }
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
    error = sim_replay_loaded() ? sim_replay_ioctl(in, in_length, buffer, out_length, &returned)
                                : sim_bridge_ioctl(in, in_length, buffer, out_length, &returned);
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

static NTSTATUS control_ioctl(PIRP irp, PIO_STACK_LOCATION stack) {
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  uint8_t* buffer = (uint8_t*)irp->AssociatedIrp.SystemBuffer;
  uint32_t error = 0;
  ULONG_PTR information = 0;
  ExAcquireFastMutex(&lock);
  if (code == IOCTL_SIMCTL_UPLOAD) {
    error = sim_bridge_upload(buffer, in_length);
    if (error == 0) {
      owner = NULL;  // handles of the old machine hold nothing now
      NTSTATUS status = update_interface_link();
      ExReleaseFastMutex(&lock);
      return complete(irp, status, 0);
    }
  } else if (code == IOCTL_SIMCTL_DOWNLOAD) {
    uint32_t returned = 0;
    error = sim_bridge_download(buffer, out_length, &returned);
    information = returned;
  } else if (code == IOCTL_SIMCTL_SWITCH) {
    struct simctl_switch_request switch_request;
    if (in_length != sizeof switch_request || out_length < sizeof(int32_t)) {
      error = SIM_ERROR_INVALID_PARAMETER;
    } else {
      RtlCopyMemory(&switch_request, buffer, sizeof switch_request);
      if (!terminated(switch_request.class_guid, sizeof switch_request.class_guid) ||
          !terminated(switch_request.instance_path, sizeof switch_request.instance_path)) {
        error = SIM_ERROR_INVALID_PARAMETER;
      } else {
        int32_t status =
            sim_replay_loaded()
                ? sim_replay_switch(switch_request.class_guid, switch_request.instance_path, switch_request.enable)
                : sim_bridge_switch(switch_request.class_guid, switch_request.instance_path, switch_request.enable);
        RtlCopyMemory(buffer, &status, sizeof status);
        information = sizeof status;
      }
    }
  } else if (code == IOCTL_SIMCTL_REPLAY_LOAD || code == IOCTL_SIMCTL_REPLAY_DROP) {
    if (code == IOCTL_SIMCTL_REPLAY_LOAD) {
      error = in_length > SIMCTL_MAX_SCRIPT ? SIM_ERROR_BAD_LENGTH : sim_replay_load(buffer, in_length);
    } else {
      sim_replay_drop();
    }
    if (error == 0) {
      owner = NULL;  // no handle holds the new replay (or the machine again)
      NTSTATUS status = update_interface_link();
      ExReleaseFastMutex(&lock);
      return complete(irp, status, 0);
    }
  } else if (code == IOCTL_SIMCTL_REPLAY_STATE) {
    uint32_t returned = 0;
    error = sim_replay_state(buffer, out_length, &returned);
    information = returned;
  } else {
    ExReleaseFastMutex(&lock);
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  ExReleaseFastMutex(&lock);
  return complete(irp, from_win32(error), error == 0 ? information : 0);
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
