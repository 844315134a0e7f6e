// The production log: lines appended to a file that stations on one machine
// share, and what a line tells of where and when.
#pragma once

#include <string>

// Appends line (with its newline) to the file at path, created when missing,
// under the lock that the serial-number file is taken with, so that runs
// sharing the file never interleave their lines; the line is on the disk
// before the lock is let go. Returns false when the file could not be opened,
// locked in time, written or synced.
bool AppendLogLine(const char* path, const std::string& line);

// Whether the file at path can be appended to: it is opened (created when
// missing) and closed again.
bool LogFileWritable(const char* path);

// The machine's name; empty when it cannot be had.
std::string HostName();

// The time now in UTC: "2027-01-02T01:50:00Z".
std::string UtcTimeNow();
