// Console control events (Ctrl+C, Ctrl+Break, a closing console) must not cut an update short:
// from the first device disabled until the devices are enabled again they are held off, and the
// run finishes as usual. Outside that window they end the process as they always did.
#pragma once

// Installs the console control handler; once per process, at the start of the run.
void install_interruption_guard();

// Opens and closes the window in which console control events are held off. Closing it reports
// an event held since the last report.
void begin_uninterruptible_update();
void end_uninterruptible_update();

// Logs the WARNING for a held event, once per window. The handler itself cannot log (a signal or
// another thread), so the run's own thread calls this on its way: every EC exchange and every
// device switch does.
void report_held_interruption();
