/* The facts of the EC driver's interface and of the devices the tool switches, defined once for
   every side that needs them: the product, the Linux stand-in, the simulated machine, the
   simulated EC driver for wine and its probe. Plain C, so the kernel-mode driver can include it. */
#ifndef ULPMC_INTERFACE_H
#define ULPMC_INTERFACE_H

#include <stddef.h> /* wchar_t */

/* A narrow string literal, or a macro naming one, as a wide one. */
#define ULPMC_WIDE_LITERAL(text) L##text
#define ULPMC_WIDE(text) ULPMC_WIDE_LITERAL(text)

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

/* The driver's device interface class. */
#define ULPMC_INTERFACE_CLASS L"{f441c5ae-eab8-46a4-929b-3a7494ac2a09}"

/* The interface path the tool opens for an EC of the given ACPI hardware ID, and the symbolic link
   the driver creates for it. */
#define ULPMC_INTERFACE_PATH(hardware_id) L"\\\\.\\ACPI#" hardware_id L"#0#" ULPMC_INTERFACE_CLASS
#define ULPMC_INTERFACE_LINK(hardware_id) L"\\DosDevices\\ACPI#" hardware_id L"#0#" ULPMC_INTERFACE_CLASS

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

/* PnpSwitch.exe's command line, in printf's notation: the program, the device's setup class and
   instance path, and "true" to enable or "false" to disable it. */
#define ULPMC_DEVICE_TOOL_COMMAND "%s /c \"%s\" /d \"%s\" /e %s"

/* The board models, one row each and nowhere else: what the tool, the simulated machine, its
   kernel-mode driver, the replay of recorded runs and ulpmc-sim know of a board all comes from
   here. The tool tries the boards' EC interfaces in the rows' order, and a board's number is its
   row's, from 1 (0: no EC interface has answered). The columns:
   - constant: the board's number as kBoard<constant>;
   - name: the board as the messages name it;
   - sim name: the board as ulpmc-sim's --board and its status name it;
   - hardware ID: the ACPI hardware ID of its EC, which makes its interface path and link;
   - batteries: the batteries it has, in their order of disabling (kDeviceCount: none);
   - pack battery: the battery of a detachable power pack, there only while the readiness gate
     finds the pack attached (kDeviceCount: none);
   - readiness gate: 1 when the battery readiness gate runs before its batteries are disabled. */
/* clang-format off */
#define ULPMC_BOARD_MODELS(ROW)                                                                                  \
  /*  constant name          sim name   hardware ID batteries                         pack battery     gate */   \
  ROW(Corvo8,  "Corvo8",     "corvo8",  L"QVX0009", kDeviceBattery0, kDeviceBattery1, kDeviceBattery1, 1)        \
  ROW(Tessel6, "Tessel6",    "tessel6", L"QVX5172", kDeviceBattery1, kDeviceBattery2, kDeviceCount,    0)        \
  ROW(Tessel8, "Tessel8/10", "tessel8", L"QVX5152", kDeviceBattery1, kDeviceCount,    kDeviceCount,    0)
/* A row as a board's constant, and as its model. */
#define ULPMC_BOARD_CONSTANT(constant, ...) kBoard##constant,
#define ULPMC_BOARD_ROW(constant, name, sim_name, hardware_id, battery_1, battery_2, pack_battery, gate)           \
  {name, sim_name, hardware_id, ULPMC_INTERFACE_PATH(hardware_id), ULPMC_INTERFACE_LINK(hardware_id),            \
   {battery_1, battery_2}, pack_battery, gate},

/* Board models by number. */
enum UlpmcBoard {
  kBoardNone = 0, /* no EC interface has answered yet */
  ULPMC_BOARD_MODELS(ULPMC_BOARD_CONSTANT)
  kBoardEnd /* one past the last board */
};
/* clang-format on */
#define ULPMC_BOARD_COUNT ((unsigned)kBoardEnd - 1u)
#define ULPMC_BOARD_BATTERIES 2u /* the most batteries a board has */

/* One row of the table. */
struct UlpmcBoardModel {
  const char* name;
  const char* sim_name;
  const wchar_t* hardware_id;
  const wchar_t* interface_path; /* the EC interface the tool opens */
  const wchar_t* interface_link; /* the symbolic link the EC driver creates for it */
  enum UlpmcDevice batteries[ULPMC_BOARD_BATTERIES];
  enum UlpmcDevice pack_battery;
  int readiness_gate;
};

/* The board model numbered `board`; NULL for none or an unknown one. */
static inline const struct UlpmcBoardModel* ulpmc_board_model(unsigned board) {
  static const struct UlpmcBoardModel models[] = {ULPMC_BOARD_MODELS(ULPMC_BOARD_ROW)};
  return board >= 1u && board <= ULPMC_BOARD_COUNT ? &models[board - 1u] : 0;
}

/* The board model as the messages name it; NULL for none or an unknown one. */
static inline const char* ulpmc_board_name(unsigned board) {
  const struct UlpmcBoardModel* model = ulpmc_board_model(board);
  return model != 0 ? model->name : 0;
}

/* What the tool keeps on the machine beyond one run, named once for the product and the test
   tools that stand in for another run: the machine-wide mutex that lets one flasher at a time talk
   to the EC, and the record of the devices a run is about to disable (one name a line, as the
   messages name them), in a folder of its own under ProgramData. The devices after the second
   heading are those a run tried to enable and gave up on. */
/* The driver file whose version resource the driver version gate reads. */
#define ULPMC_DRIVER_FILE_PATH "c:\\windows\\system32\\drivers\\kmdfulpmc.sys"

#define ULPMC_FLASHER_MUTEX_NAME L"Global\\ulpmcflash"
#define ULPMC_RECORD_FOLDER_NAME "ulpmcflash"
#define ULPMC_RECORD_FILE_NAME "disabled-devices.txt"
#define ULPMC_RECORD_FOLDER ULPMC_WIDE(ULPMC_RECORD_FOLDER_NAME)
#define ULPMC_RECORD_FILE ULPMC_WIDE(ULPMC_RECORD_FILE_NAME)
#define ULPMC_RECORD_HEADING "# Devices ulpmcflash disabled; its next run enables them again."
#define ULPMC_RECORD_NOT_ENABLED_HEADING "# Devices ulpmcflash could not enable again; its next run tries once more."

#endif /* ULPMC_INTERFACE_H */
