#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

// The program's diagnostic log: one time-stamped, indented line per call, appended to
// <state directory>/log/<fileName> (see Platform::logFilePath) and echoed to the debugger output.
// A log file that may not be written (see Platform::appendToLog) is left alone: its lines go to
// the debugger output (standard error) only, whatever echo says, and that is said once.
// Lines may come from any thread (the key pair is made off the GUI thread): each line is written
// whole, and each thread has its own indentation.
class Logger
{
public:
    static Logger* instance();

    void init(const std::string& fileName);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // "yyyy-MM-dd hh:mm:ss [pid] " for a local time.
    static std::string timeStamp(const std::tm& local, uint32_t processId);

    std::string fileName;
    std::string filePath;
    static thread_local std::string indent; // of the calling thread's traced functions
    bool echo = true; // also to the debugger output (standard error); the command line turns it off
    uint32_t processId;

private:
    Logger();
    void openFile(const std::string& name); // with outputMutex held

    std::mutex outputMutex; // one line at a time to both outputs; guards the file's name and path
    bool refusalSaid = false; // that the log file is not written has been said since init
};
