#include "replay/log_reader.h"

#include "replay/log_lines.h"
#include "replay/run_reader.h"
#include "replay/script_builder.h"
#include "ulpmc_messages.h"

namespace sim {
namespace replay {

namespace {

// False with the reason for a text that cannot be a log at all.
bool is_text_log(const std::string& text, std::string& error) {
  if (text.empty()) {
    error = "the file is empty";
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    error = "not a text log (it holds NUL bytes)";
    return false;
  }
  if (text.back() != '\n') {
    size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1u : 0u;
    error = "line " + std::to_string(lines) + ": the log ends in the middle of a line (cut off?)";
    return false;
  }
  return true;
}

// The first entry of each run: runs begin at the logging set-up line (absent in logs of older
// versions that used a log.conf; such a log is one run).
std::vector<size_t> run_starts(const std::vector<Entry>& entries) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (is_run_start(entries[i].message) && (starts.empty() || starts.back() != i)) starts.push_back(i);
  }
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  return starts;
}

// Whether entries [first, end) hold a line only this tool writes.
bool written_by_the_tool(const std::vector<Entry>& entries, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    const std::string& m = entries[i].message;
    if (is_run_start(m) || is_any_message(m, {kMsgWritingBytes, kMsgExecutingCommand, kMsgProbeNext, kMsgProbeAllFailed,
                                              kMsgFlashingSucceeded, kMsgFlashingFailed, kMsgOpenFile, kMsgCheckPassed,
                                              kMsgFileNotInitialized, kMsgFormatInvalid, kMsgFormatBlankFirstLine,
                                              kMsgDriverVersionUnknown, kMsgDriverTooOld})) {
      return true;
    }
  }
  return false;
}

// Rebuilds entries [first, end) into the recording's script and what the run tells of its machine.
bool read_run(const std::vector<Entry>& entries, const std::vector<Printed>& printed, size_t first, size_t end,
              Recording& recording, std::string& error) {
  std::string build_error;
  ScriptBuilder builder(build_error);
  RunReader reader(entries, printed, first, end, builder);
  if (!reader.read() || !builder.finish(reader.board(), recording.script)) {
    error = build_error.empty() ? "the run cannot be read" : build_error;
    return false;
  }
  recording.board = reader.board();
  recording.elevated = reader.elevated();
  recording.driver = reader.driver();
  recording.left_disabled = reader.left_disabled();
  recording.not_enabled = reader.not_enabled();
  recording.exchanges = builder.exchanges();
  recording.switches = builder.switches();
  recording.optional = builder.optional();
  return true;
}

}  // namespace

bool read_recording(const std::string& text, uint32_t run, Recording& recording, std::string& error) {
  error.clear();
  recording = Recording{};
  if (!is_text_log(text, error)) return false;
  std::vector<Entry> entries;
  std::vector<Printed> printed;
  split_log(text, entries, printed);
  if (entries.empty()) {
    error = "not a ulpmcflash log: no line of the form \"YYYY-MM-DD hh:mm:ss,mmm LEVEL [default] message\"";
    return false;
  }
  const std::vector<size_t> starts = run_starts(entries);
  recording.runs = static_cast<uint32_t>(starts.size());
  if (run > recording.runs) {
    error = "the log holds " + std::to_string(recording.runs) + " run(s), not " + std::to_string(run);
    return false;
  }
  recording.run = run == 0 ? recording.runs : run;
  const size_t first = starts[recording.run - 1];
  const size_t end = recording.run < recording.runs ? starts[recording.run] : entries.size();
  recording.first_line = entries[first].line;
  recording.last_line = entries[end - 1].line;
  if (!written_by_the_tool(entries, first, end)) {
    error = "not a ulpmcflash log: none of its lines is one this tool writes";
    return false;
  }
  return read_run(entries, printed, first, end, recording, error);
}

}  // namespace replay
}  // namespace sim
