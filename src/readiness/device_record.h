// The record of the devices a run is about to disable, kept on the machine where the next run
// finds it if this one never gets to enable them again (killed, power lost, console closed): a
// small text file, one device a line as the messages name them, in a folder of the tool's own
// under ProgramData (ULPMC_RECORD_FOLDER, ULPMC_RECORD_FILE) that only the administrators may
// change (record_folder.h). Devices a run tried to enable and gave up on stay in it, under a
// heading of their own, so that the next run can say what they are.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging.h"
#include "ulpmc_interface.h"

// A set of devices: bit (1 << UlpmcDevice) for each.
using DeviceSet = std::uint32_t;
constexpr DeviceSet device_bit(UlpmcDevice device) { return DeviceSet{1} << static_cast<std::uint32_t>(device); }

// The devices of the set as the messages name them, in the order of the table, ", " between.
std::string device_labels(DeviceSet devices);

// What the record holds. A device may be in both sets: disabled again by a later run, it is
// still one that an earlier run could not enable.
struct DeviceRecord {
  DeviceSet left_disabled;  // disabled by a run that may not have got to enable them again
  DeviceSet not_enabled;    // a run tried to enable them, and gave up
};

// What the record holds; lines that name no device are logged and left out. False when there is
// no record, or when it cannot be read (logged: no folder of the administrators' own, a record
// that is a link or no file, a failed read).
bool read_device_record(DeviceRecord& record);

// A change of the record by one run: the devices it is about to disable, those it could not
// enable, those that are back in service, and those it meant to disable but never touched.
struct RecordChange {
  DeviceSet disabling;
  DeviceSet given_up;
  DeviceSet enabled;
  DeviceSet untouched;
};

// Reads the record, applies the change and writes the record whole (put in place and on the
// disk before the call returns), or removes it when it names no device any more. When the record
// cannot be read, a change that disables devices writes them alone; any other change leaves the
// record as it is. False (logged at `level`: ERROR, or WARNING for anything else) when the
// record cannot be changed.
bool change_device_record(const RecordChange& change, el::Level level);

// For a check (/c) of a run that would switch devices: whether a flash could write the record
// before its first switch, told without writing anything. It could when the folder is not there
// (the flash makes it) or is usable (record_folder.h: one open to others is taken over now, as
// the flash would), and no folder stands where the record goes. False, logged at ERROR, when not.
bool device_record_writable();
