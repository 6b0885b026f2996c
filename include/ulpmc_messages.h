// The texts of ulpmcflash's messages, written once for everything that reads them: the tool logs
// through them, the replay's log reader recognises a logged line by them, and the tests build the
// lines they expect from them. A message's text is changed here and nowhere else in the code.
//
// "%v" stands for a value, filled in order as the logging library does (logger->info(kMsgX, a, b)):
// a text, or a number in decimal. A fixed text has none. Hexadecimal values are formatted by the
// caller (hex_number, hex_dump in src/common/hex_dump.h) and passed as text. The texts are kept as
// the tool has always written them, misspellings included: logs of earlier versions must still
// read the same.
#pragma once

// ---- src/common: logging set-up (INFO, or WARNING when log.conf cannot be read); the first line
// of every run, where the replay's reader starts a run.
inline constexpr char kMsgLogConfigMissing[] =
    "Log configuration file %v does not exists. Using default configuration.";
inline constexpr char kMsgLogConfigUnreadable[] =
    "Log configuration file %v could not be read. Using default configuration.";
inline constexpr char kMsgLogConfigFound[] = "Log configuration file %v found. Using its configuration.";
inline constexpr char kMsgNoLogInWindowsFolder[] =
    "No log file is written into the Windows folder %v. Put a log.conf beside ulpmcflash.exe to choose where the "
    "log goes.";
inline constexpr char kMsgLogFolderNotMade[] =
    "Folder %v of the log file could not be made, error %v; the log is not written there";

// ---- src/common: the interruption guard (WARNING)
inline constexpr char kMsgUpdateInProgress[] = "Update in progress, the EC must not be interrupted. Please wait.";

// ---- src/app: the command line, the run's outcome, /n, /c
inline constexpr char kMsgCommandLineNotUnderstood[] = "Command line with %v arguments not understood";
inline constexpr char kMsgNoOption[] = "Argument \"%v\" is no option";
inline constexpr char kMsgFileNameMissing[] = "Option /f needs a file name after it";
inline constexpr char kMsgCountMissing[] = "Option /n needs a count after it";
inline constexpr char kMsgCommandLineRefused[] = "Command line not understood, error code %v!";
inline constexpr char kMsgArgumentNotConverted[] = "Command line argument %v could not be converted, error %v";
inline constexpr char kMsgTestModeInvalid[] = "Invalid argument for option /n: %v. Skipping test mode.";
inline constexpr char kMsgTestModeActivated[] = "Test mode activated. Running %v subsequent updates.";
inline constexpr char kMsgExecutingUpdate[] = "Executing update %v / %v";
inline constexpr char kMsgTestComplete[] = "Test complete with %v failures";
inline constexpr char kMsgCheckPassed[] = "Check passed: %v can be flashed on this %v";
inline constexpr char kMsgCheckFailed[] = "Check failed, error code %v!";
inline constexpr char kMsgVersionBeforeUpdate[] = "EC firmware version before update: %v";
inline constexpr char kMsgFlashingSucceeded[] = "EC flashing successfull!";
inline constexpr char kMsgFlashingFailed[] = "EC flashing failed, error code %v!";
inline constexpr char kMsgFlashedDevicesLeft[] = "EC flashed, but %v could not be enabled again, error code %v!";
inline constexpr char kMsgBootloaderRuns[] =
    "The EC runs its bootloader, not its firmware: it holds no working firmware. Flash it now.";
inline constexpr char kMsgFileNotInitialized[] = "Update failed: could not initialize file %v, error code %v";
inline constexpr char kMsgAnotherFlasherRunning[] =
    "Another ulpmcflash is running on this machine. Wait until it has finished, then run again.";
inline constexpr char kMsgFlasherMutexUnknown[] = "Cannot tell whether another ulpmcflash is running, error %v";

// ---- src/firmware: the file, its start, the TI-TXT walk and the whole-text check (ERROR; TRACE
// for the file opened and each address line)
inline constexpr char kMsgOpenFile[] = "Open file %v";
inline constexpr char kMsgFileOpened[] = "OK";
inline constexpr char kMsgFileNotOpened[] = "File %v not opened";
inline constexpr char kMsgFileSizeZero[] = "File %v size 0";
inline constexpr char kMsgFileBufferNotAllocated[] = "Could not allocate buffer for the file %v";
inline constexpr char kMsgFileNotRead[] = "Couldn't read file data";
inline constexpr char kMsgFormatInvalid[] = "Update failed: %v format is invalid";
inline constexpr char kMsgFormatBlankFirstLine[] =
    "Update failed: %v format is invalid: line 1 is blank, the text must begin with @8000";
inline constexpr char kMsgAddressLine[] = "@ Address 0x%v";  // four or more hexadecimal digits
inline constexpr char kMsgCheckMemoryNotAllocated[] = "Could not allocate memory to check firmware %v";
inline constexpr char kMsgNotTiTxt[] = "Firmware %v is not a valid TI-TXT text: %v at line %v";
inline constexpr char kMsgAddressBeyondSpace[] = "Firmware %v addresses memory beyond 0xFFFFF";
inline constexpr char kMsgWritesWithoutFlash[] = "Firmware %v writes address 0x%v, where the EC has no flash";
inline constexpr char kMsgEmptySectionWithoutFlash[] =
    "Firmware %v has an empty section at address 0x%v, where the EC has no flash";
inline constexpr char kMsgWritesSegmentA[] = "Firmware %v writes information segment A, which the EC keeps locked";
inline constexpr char kMsgAddressTwice[] = "Firmware %v gives address 0x%v twice with values flash cannot hold";
inline constexpr char kMsgNoResetVector[] = "Firmware %v has no reset vector, the EC could not start it";
// Why the walk refuses a text: the second value of kMsgNotTiTxt. The two with a character are
// printf formats, filled into the walk's fixed buffer.
inline constexpr char kWalkAddressBeyondSpace[] = "address beyond 0xFFFFF";
inline constexpr char kWalkAddressMissing[] = "address line without an address";
inline constexpr char kWalkLoneHexDigit[] = "lone hex digit";
inline constexpr char kWalkTooManyHexDigits[] = "more than two hex digits in a row";
inline constexpr char kWalkTextAfterEnd[] = "text after the end of the firmware";
inline constexpr char kWalkDataBeforeAddress[] = "data before the first address line";
inline constexpr char kWalkUnexpectedCharacter[] = "unexpected character '%c'";
inline constexpr char kWalkUnexpectedByte[] = "unexpected character 0x%02X";

// ---- src/ec: the driver channel and the status registers
inline constexpr char kMsgProbeNext[] = "Failed to create KMDF EC handle for %v. Trying %v...";  // INFO
inline constexpr char kMsgProbeAllFailed[] = "Failed to create KMDF EC handle for %v.";
inline constexpr char kMsgNoAcpiDriver[] = "Could not find ACPI driver";
inline constexpr char kMsgReadBufferNotAllocated[] = "Failed to allocate internal read buffer.";
inline constexpr char kMsgIoctlFailed[] = "IOCTL_XFER_ULPMC request failed";
inline constexpr char kMsgCloseFailed[] = "Failed to close handle: error code %v";
inline constexpr char kMsgWritingBytes[] = "Writing bytes:%v";  // TRACE, the bytes as hex_dump gives them
inline constexpr char kMsgWriteFailed[] = "write failed";
inline constexpr char kMsgReadFailed[] = "read failed";
inline constexpr char kMsgByteCountDiffers[] = "bytes_returned = %v not equal to expected length %v";  // WARNING
// TRACE: the count in hexadecimal (hex_number), then the bytes as hex_dump gives them.
inline constexpr char kMsgReadBytes[] = "Read %v bytes in total:%v";
inline constexpr char kMsgVersionReadFailed[] = "EC FW version read failed";
inline constexpr char kMsgVersionStringReadFailed[] = "EC FW version string read failed";
inline constexpr char kMsgAccessoryIdReadFailed[] = "EC accessory ID reg read failed";
inline constexpr char kMsgChargingStatusReadFailed[] = "EC charging status reg read failed";
inline constexpr char kMsgInternalSocReadFailed[] = "EC internal battery state-of-charge reg read failed";
inline constexpr char kMsgExternalSocReadFailed[] = "EC external battery state-of-charge reg read failed";
inline constexpr char kMsgCutVersionReplies[] =
    "EC version replies of %v and %v bytes are neither the application's nor the bootloader's";  // WARNING
// WARNING: both replies one byte long, as the bootloader's NAK, with their bytes (two digits each).
inline constexpr char kMsgCutVersionRepliesBytes[] =
    "EC version replies of 1 and 1 bytes are neither the application's nor the bootloader's: 0x%v and 0x%v, where "
    "the bootloader sends 0x51";
// Printed on the console (not logged) after each version read, followed by the value; the replay's
// reader takes the version from them.
inline constexpr char kPrintedVersion[] = "EC FW VERSION = ";
inline constexpr char kPrintedVersionString[] = "EC FW VERSION STRING = ";

// ---- src/bsl: sending, the response frames and their messages
inline constexpr char kMsgWriteError[] = "Write error %v";  // WARNING, each failed attempt
inline constexpr char kMsgReadError[] = "Read error %v";    // WARNING, each failed attempt
inline constexpr char kMsgEnterRetriesExceeded[] = "Maximum number of retries for enter_bsl_mode exceeded";
inline constexpr char kMsgSendRetriesExceeded[] = "Maximum number of retries for send_bsl_command exceeded";
inline constexpr char kMsgErrorSending[] = "Error in sending %v BSL Command";  // the command's name below
inline constexpr char kMsgErrorReceiving[] = "Error in receiving Response for %v BSL Command";
inline constexpr char kMsgPacketNotFilled[] = "Error in filling BSL Command Packet";
inline constexpr char kMsgInvalidLength[] = "Invalid Length Received";
inline constexpr char kMsgInvalidChecksum[] = "Invalid Checksum Received";
inline constexpr char kMsgResponseError[] = "Error in receiving BSL response:\nBslResponse:%v";  // the frame's bytes
inline constexpr char kMsgCoreResponse[] = "BSL Core Response: %v";                              // TRACE, the bytes
inline constexpr char kMsgBytesRead[] = "bytes_read : %v bsl_length : %v";                       // TRACE
inline constexpr char kMsgCrcValues[] = "CRCValue : 0x%v Received CRC : 0x%v";                   // TRACE
inline constexpr char kMsgCoreMessage[] = "BSL Core Message : %v";  // a text of kBslMessageTexts
inline constexpr char kMsgUnknownMessageCode[] = "BSL Core Message : Unknown message code 0x%v";
inline constexpr char kMsgUnexpectedBehaviour[] = "Unxpected behaviour: 0x%v";
// The bootloader's message codes 0x00 to 0x0A, indexed by the code.
inline constexpr const char* kBslMessageTexts[] = {
    "Operation Successful",
    "Flash Write Check Failed",
    "Flash Fail Bit Set",
    "Voltage Change During Program",
    "BSL Locked",
    "BSL Password Error",
    "Byte Write Forbidden",
    "Unknown Command",
    "Packet Length Exceeds Buffer Size",
    "Invalid FW",
    "Incorrect FW RX order",
};
// The interface error bytes 0x51 to 0x55 that replace the acknowledgement, logged alone.
inline constexpr const char* kBslInterfaceErrorTexts[] = {
    "Header Incorrect", "Checksum Incorrect", "Packet size zero", "Packet size exceeds buffer", "Unknown error",
};
// The commands as kMsgErrorSending and kMsgErrorReceiving name them.
inline constexpr char kCmdRxPassword[] = "CMD_RX_PASSWORD";
inline constexpr char kCmdTxBslVersion[] = "CMD_TX_BSL_VERSION";
inline constexpr char kCmdVendorVersion[] = "CMD_VENDOR_VERSION";
inline constexpr char kCmdMassErase[] = "CMD_MASS_ERASE";
inline constexpr char kCmdRxDataBlock[] = "CMD_RX_DATA_BLOCK";
inline constexpr char kCmdCrcCheck[] = "CMD_CRC_CHECK";
inline constexpr char kCmdReset[] = "CMD_RX_DATA_BLOCK Reset";
inline constexpr char kCmdSegmentInfoD[] = "SEGMENT_INFO_D";
inline constexpr char kCmdSegmentInfoC[] = "SEGMENT_INFO_C";
inline constexpr char kCmdSegmentInfoB[] = "SEGMENT_INFO_B";

// ---- src/update: the steps of a try (INFO), the programming pass, the reset and its confirmation
inline constexpr char kMsgTry[] = "Try %v / %v...";  // TRACE
inline constexpr char kMsgEnteringBsl[] = "Entering BSL Mode";
inline constexpr char kMsgErrorEnteringBsl[] = "Error in Entering BSL Mode";
inline constexpr char kMsgSendingPassword[] = "Sending Rx Password Command";
inline constexpr char kMsgReadingBslVersion[] = "Reading BSL version";
inline constexpr char kMsgBslVersion[] = "BSL Version (VENDOR.CI.API.PI): 0x%v.0x%v.0x%v.0x%v";  // two digits each
inline constexpr char kMsgSettingVendorVersion[] = "Setting vendor version";
inline constexpr char kMsgMassErase[] = "Mass Erase";
inline constexpr char kMsgErasingInfoD[] = "Erasing Segment INFOD";
inline constexpr char kMsgErasingInfoC[] = "Erasing Segment INFOC";
inline constexpr char kMsgErasingInfoB[] = "Erasing Segment INFOB";
inline constexpr char kMsgUpdatingFw[] = "Updating FW";
inline constexpr char kMsgAddressToSend[] = "AddressToSend : 0x%v Length : 0x%v";  // TRACE, four digits each
inline constexpr char kMsgChecksumError[] = "Error in Checksum Value";             // WARNING
inline constexpr char kMsgApplyingReset[] = "Applying SW Reset";
inline constexpr char kMsgErrorApplyingReset[] = "Error in applying SW BOR Reset";
inline constexpr char kMsgFirmwareRejected[] = "Firmware not updated (new firmware was rejected)";
inline constexpr char kMsgResetFailed[] = "Failed to reset ULPMC. Please remove battery for 5 s and then re-attach.";
inline constexpr char kMsgVersionAfterResetFailed[] = "Version read after the reset failed, trying again";  // WARNING
inline constexpr char kMsgNotStartedSendingAgain[] = "EC did not start after the reset, sending it again";  // WARNING
inline constexpr char kMsgNoAnswerSendingAgain[] = "EC did not answer after the reset, sending it again";   // WARNING
inline constexpr char kMsgVersionAfterUpdate[] = "EC firmware version after update: %v";
inline constexpr char kMsgStateUnknown[] =
    "The EC did not answer after the reset, so its state is unknown. Keep the tablet powered and run the same "
    "command again.";
inline constexpr char kMsgNotStarted[] = "The EC did not start the new firmware";
inline constexpr char kMsgNoWorkingFirmware[] =
    "The EC holds no working firmware now. Keep the tablet powered and run the same command again at once.";

// ---- src/readiness: the driver version gate
inline constexpr char kMsgDriverVersionSizeUnread[] = "Could not read file version size for %v";
inline constexpr char kMsgDriverVersionInfoUnread[] = "Could not read file version info for %v";
inline constexpr char kMsgDriverVersionNotQueried[] = "Could not query file version for %v";
inline constexpr char kMsgSkippingDriverCheck[] = "Skipping ULPMC device driver version check.";
inline constexpr char kMsgDriverVersionUnknown[] = "Update failed: could not read KMDF ULPMC version\n";
inline constexpr char kMsgDriverTooOld[] = "Update failed: min. KMDF ULPMC driver required is %v.%v";

// ---- src/readiness: administrator rights and the battery gate
inline constexpr char kMsgNotElevated[] =
    "Administrator rights are needed to switch devices. Run ulpmcflash from an elevated console.";
inline constexpr char kMsgBothSocsUnread[] = "Failed to read battery state-of-charge for both batteries";
inline constexpr char kMsgInternalSocLow[] = "Internal battery state-of-charge less than %v %";
inline constexpr char kMsgExternalSocLow[] = "External battery state-of-charge less than %v %";
inline constexpr char kMsgPackUnchecked[] = "Unable to check power pack presence";
inline constexpr char kMsgPackBatteryUnchecked[] = "Unable to check power pack battery presence";
inline constexpr char kMsgBatteryTooLow[] = "Unable to proceed due to insufficient battery capacity levels";

// ---- src/readiness: switching devices with PnpSwitch.exe (devices by ulpmc_device_label)
inline constexpr char kMsgExecutingCommand[] = "Executing command %v";  // TRACE, the command line
inline constexpr char kMsgToolFolderUnknown[] =
    "Folder of ulpmcflash not known (error %v); %v is run as the command interpreter finds it";
inline constexpr char kMsgToolPathUnreadable[] = "Path of %v beside ulpmcflash not readable, error %v";
inline constexpr char kMsgToolPathUnsafe[] =
    "%v not run: its path %v holds a character the command interpreter acts on";
inline constexpr char kMsgCommandNotConvertible[] = "PnpSwitch command line not convertible, error %v";
inline constexpr char kMsgCommandTooLong[] = "PnpSwitch command line too long for device %v";
inline constexpr char kMsgToolNotFound[] =
    "%v not found in the current folder, in the folder of ulpmcflash or on the search path (PATH)";
inline constexpr char kMsgToolNotAProgram[] = "%v %v is not a program";  // the tool, then where it was found:
inline constexpr char kPlaceCurrentFolder[] = "in the current folder";
inline constexpr char kPlaceToolFolder[] = "in the folder of ulpmcflash";
inline constexpr char kPlaceSearchPath[] = "on the search path (PATH)";
inline constexpr char kMsgUnableToDisable[] = "Unable to disable %v, PnpSwitch error code %v";
inline constexpr char kMsgEnablingFailed[] = "Enabling %v failed, PnpSwitch error code %v, trying again";  // WARNING
inline constexpr char kMsgUnableToEnable[] = "Unable to enable %v, PnpSwitch error code %v. Manual enable required!";
inline constexpr char kMsgUnknownBoard[] = "Unknown board model %v, batteries not disabled";
inline constexpr char kMsgSkippingDisable[] = "Skipping battery disable.";
inline constexpr char kMsgSkippingEnable[] = "Skipping battery enable.";
inline constexpr char kMsgNotDisabledWithoutRecord[] =
    "Devices not disabled: without their record a run that is cut short could not enable them again";
// WARNING, the devices' labels joined by ", ", then what the run does about them (below).
inline constexpr char kMsgLeftDisabled[] = "Devices left disabled by an interrupted run: %v. %v";
inline constexpr char kMsgNotEnabledBefore[] = "Devices a previous run could not enable again: %v. %v";
inline constexpr char kMsgEnablingThemAgain[] = "Enabling them again.";
inline constexpr char kMsgRightsToEnableThem[] =
    "Administrator rights are needed to enable them again: run ulpmcflash from an elevated console.";

// ---- src/readiness: the record of disabled devices and its folder (WARNING, or ERROR where the
// run cannot go on without it)
inline constexpr char kMsgProgramDataNotFound[] =
    "Folder ProgramData not found (result %v): no record of disabled devices";
inline constexpr char kMsgRecordUnreadableError[] = "Record of disabled devices %v cannot be read, error %v";
inline constexpr char kMsgRecordUnreadable[] = "Record of disabled devices %v cannot be read";
inline constexpr char kMsgRecordIsLink[] = "Record of disabled devices %v is a link; it is not read";
inline constexpr char kMsgRecordNotFile[] = "Record of disabled devices %v is not a file; it is not read";
inline constexpr char kMsgRecordTooLong[] = "Record of disabled devices %v is longer than the tool writes it";
inline constexpr char kMsgRecordUnknownLines[] =
    "Record of disabled devices %v: %v line(s) name no device and are ignored";
inline constexpr char kMsgRecordNotRemoved[] = "Record of disabled devices %v cannot be removed, error %v";
inline constexpr char kMsgRecordIsFolder[] = "Record of disabled devices %v is a folder; it cannot be written";
inline constexpr char kMsgRecordNotWritten[] = "Record of disabled devices %v cannot be written, error %v";
inline constexpr char kMsgFolderNotMade[] = "Folder of the record of disabled devices %v cannot be made, error %v";
inline constexpr char kMsgFolderUnchecked[] =
    "Folder of the record of disabled devices %v cannot be checked, error %v; it is not used";
inline constexpr char kMsgFolderIsLink[] = "Folder of the record of disabled devices %v is a link; it is not used";
inline constexpr char kMsgFolderNotFolder[] =
    "Folder of the record of disabled devices %v is not a folder; it is not used";
inline constexpr char kMsgFolderTakenOver[] =
    "Folder of the record of disabled devices %v could be changed by others than the administrators; it belongs to "
    "the administrators now";
inline constexpr char kMsgFolderStillOpen[] =
    "Folder of the record of disabled devices %v could be changed by others than the administrators and still can "
    "after taking it over; it is not used";
inline constexpr char kMsgFolderNotTakenOver[] =
    "Folder of the record of disabled devices %v could be changed by others than the administrators and cannot be "
    "taken over, error %v; it is not used";
