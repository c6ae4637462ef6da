#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvalin {

// The one logging operation. Writes "Corvalin: {message}" to stderr at once
// and appends "{timestamp} {message}\n" to $XDG_STATE_HOME/corvalin/server.log
// (LogFile: 0600, size-limited with one older generation) on the serial log
// queue "corvalin.log". Control characters in the message are escaped in
// both (escapeControlCharacters): every line is one line. Callable from any
// thread; never fails towards the caller. The message is text, never a
// format string.
void log(std::string_view message);

// Whether log() also writes to the console. On by default; a headless host
// turns it off (unless --verbose) so that its console holds the lines written
// for people, and the detail goes to the log file only.
void setLogToConsole(bool on);

// A line for the person at the console: a problem in a plain sentence.
// Written to stderr as "corvalin-host: {message}" whatever setLogToConsole
// says, and to the log file like any line.
void notice(std::string_view message);

// Waits until every line logged so far has been written to the file (for
// clean exits and tests).
void flushLog();

// "2024-05-01T09:30:00Z": UTC, whole seconds.
std::string iso8601Timestamp(std::chrono::system_clock::time_point time);

}  // namespace corvalin
