/* The facts of the EC driver's interface and of the devices the tool switches, defined once for
   every side that needs them: the product, the Linux stand-in, the simulated machine, the
   simulated EC driver for wine and its probe. Plain C, so the kernel-mode driver can include it. */
#ifndef ULPMC_INTERFACE_H
#define ULPMC_INTERFACE_H

/* The one I/O control request of the EC driver: device type 0x9C40, function 0x904,
   METHOD_BUFFERED, FILE_ANY_ACCESS. */
#define ULPMC_DEVICE_TYPE 0x9C40u
#define IOCTL_XFER_ULPMC 0x9C402410u

/* What the EC's application firmware answers: one-byte register requests, each with its reply in
   the same request, of the length given; and the byte that switches it into its bootloader. */
enum UlpmcRegister {
  kRegisterFwVersion = 0x01,       /* two 16-bit words, little-endian */
  kRegisterFwVersionString = 0xCC, /* text padded with zero bytes */
  kRegisterAccessoryId = 0x09,     /* the status registers: one 16-bit word, little-endian */
  kRegisterChargingStatus = 0x0F,
  kRegisterInternalSoc = 0x29,
  kRegisterExternalSoc = 0x33
};
#define ULPMC_VERSION_REPLY_LENGTH 4u
#define ULPMC_VERSION_STRING_REPLY_LENGTH 32u
#define ULPMC_STATUS_REPLY_LENGTH 2u
#define ULPMC_ENTER_BOOTLOADER 0xF0u

/* What the EC's bootloader takes: addresses in the MSP430X's 20-bit address space, and at most
   this many data bytes in one CMD_RX_DATA_BLOCK packet, which sets the size of a firmware block. */
#define ULPMC_HIGHEST_ADDRESS 0xFFFFFu
#define ULPMC_BSL_MAX_DATA_LENGTH 240u

/* The driver's device interface class, and the ACPI hardware ID of the EC on each board model. */
#define ULPMC_INTERFACE_CLASS L"{f441c5ae-eab8-46a4-929b-3a7494ac2a09}"
#define ULPMC_HARDWARE_ID_CORVO8 L"QVX0009"
#define ULPMC_HARDWARE_ID_TESSEL6 L"QVX5172"
#define ULPMC_HARDWARE_ID_TESSEL8 L"QVX5152"

/* The interface path the tool opens, and the symbolic link the driver creates for it. */
#define ULPMC_INTERFACE_PATH(hardware_id) L"\\\\.\\ACPI#" hardware_id L"#0#" ULPMC_INTERFACE_CLASS
#define ULPMC_INTERFACE_LINK(hardware_id) L"\\DosDevices\\ACPI#" hardware_id L"#0#" ULPMC_INTERFACE_CLASS

/* Board models, numbered as the EC channel reports the one it found. */
enum UlpmcBoard {
  kBoardNone = 0, /* no EC interface has answered yet */
  kBoardCorvo8 = 1,
  kBoardTessel6 = 2,
  kBoardTessel8 = 3 /* Tessel8/10 */
};

/* The board model as the messages name it; NULL for none or an unknown one. */
static inline const char* ulpmc_board_name(unsigned board) {
  static const char* const names[] = {"Corvo8", "Tessel6", "Tessel8/10"};
  return board >= kBoardCorvo8 && board <= kBoardTessel8 ? names[board - kBoardCorvo8] : 0;
}

/* The devices PnpSwitch.exe switches: device setup class GUID and device instance path, exactly as
   they stand on its command line. */
enum UlpmcDevice {
  kDeviceBattery0 = 0,
  kDeviceBattery1 = 1,
  kDeviceBattery2 = 2,
  kDeviceTouchPanel = 3,
  kDeviceCount = 4
};

/* The device as the messages and the record of disabled devices name it. */
static inline const char* ulpmc_device_label(unsigned device) {
  static const char* const labels[kDeviceCount] = {"battery 0", "battery 1", "battery 2", "touch panel"};
  return device < kDeviceCount ? labels[device] : "unknown device";
}

/* The batteries of a board model, in their order of disabling, into battery[]; their count. A
   Corvo8's second battery is its power pack's: there only while the pack is attached. */
static inline unsigned ulpmc_board_batteries(unsigned board, enum UlpmcDevice battery[2]) {
  switch (board) {
    case kBoardCorvo8:
      battery[0] = kDeviceBattery0;
      battery[1] = kDeviceBattery1;
      return 2u;
    case kBoardTessel6:
      battery[0] = kDeviceBattery1;
      battery[1] = kDeviceBattery2;
      return 2u;
    case kBoardTessel8:
      battery[0] = kDeviceBattery1;
      return 1u;
    default:
      return 0u;
  }
}
#define ULPMC_BATTERY_CLASS "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}" /* the Windows battery class */
#define ULPMC_HID_CLASS "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"     /* the Windows HID class */
#define ULPMC_BATTERY0_INSTANCE "ACPI\\PNP0C0A\\0"
#define ULPMC_BATTERY1_INSTANCE "ACPI\\PNP0C0A\\1"
#define ULPMC_BATTERY2_INSTANCE "ACPI\\PNP0C0A\\2"
#define ULPMC_TOUCH_PANEL_INSTANCE "ACPI\\SYNP1000\\4&381EF81D&0"

/* The device's setup class and instance path, as they stand on PnpSwitch.exe's command line; NULL
   for no device. */
static inline const char* ulpmc_device_class(unsigned device) {
  return device == kDeviceTouchPanel ? ULPMC_HID_CLASS : device < kDeviceCount ? ULPMC_BATTERY_CLASS : 0;
}
static inline const char* ulpmc_device_instance_path(unsigned device) {
  static const char* const paths[kDeviceCount] = {ULPMC_BATTERY0_INSTANCE, ULPMC_BATTERY1_INSTANCE,
                                                  ULPMC_BATTERY2_INSTANCE, ULPMC_TOUCH_PANEL_INSTANCE};
  return device < kDeviceCount ? paths[device] : 0;
}

/* What the tool keeps on the machine beyond one run, named once for the product and the test
   tools that stand in for another run: the machine-wide mutex that lets one flasher at a time talk
   to the EC, and the record of the devices a run is about to disable (one name a line, as the
   messages name them), in a folder of its own under ProgramData. The devices after the second
   heading are those a run tried to enable and gave up on. */
/* The driver file whose version resource the driver version gate reads. */
#define ULPMC_DRIVER_FILE_PATH "c:\\windows\\system32\\drivers\\kmdfulpmc.sys"

#define ULPMC_FLASHER_MUTEX_NAME L"Global\\ulpmcflash"
#define ULPMC_RECORD_FOLDER L"ulpmcflash"
#define ULPMC_RECORD_FILE L"disabled-devices.txt"
#define ULPMC_RECORD_HEADING "# Devices ulpmcflash disabled; its next run enables them again."
#define ULPMC_RECORD_NOT_ENABLED_HEADING "# Devices ulpmcflash could not enable again; its next run tries once more."

#endif /* ULPMC_INTERFACE_H */
