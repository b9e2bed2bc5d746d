#pragma once

#include <QString>
#include <cstdint>
#include <ctime>
#include <string>

// Everything that differs between Windows and the other systems lives here.
namespace Platform {

// ID of the running process.
uint32_t currentProcessId();

// Local time of a moment.
std::tm localTime(std::time_t t);

// Directory prefix of the log file, relative to the working directory, ending in a separator.
std::string logDirPrefix();

// Sends one finished log line to the system's debugger output (standard error elsewhere).
void debugOutput(const std::string& line);

// The fixed directory of the operation records.
QString recordDirectory();

// The path under which the certificate files are written: on Windows every "/" becomes two
// backslashes (which the file system reads as one separator); elsewhere the path is unchanged.
std::string certFilePath(const std::string& path);

// Opens a directory in the system's file explorer; false if no explorer could be started.
bool openFolder(const QString& dir);

// The user instruction file installed beside the program (CA/README.txt).
QString userInstructionFile();

} // namespace Platform
