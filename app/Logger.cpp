#include "app/Logger.h"

#include "app/Platform.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
constexpr size_t kMessageBufferSize = 4096;
constexpr size_t kStampBufferSize = 64;

// The log is kept under a size, as logrotate's "rotate 1" keeps a file: once it has passed
// kMaxLogBytes it becomes <name>.1, replacing the older one (see Platform::appendToLog).
constexpr std::uint64_t kMaxLogBytes = 1024 * 1024;
} // namespace

thread_local std::string Logger::indent;

Logger* Logger::instance()
{
    static Logger* logger = new Logger();
    return logger;
}

Logger::Logger()
    : processId(Platform::currentProcessId())
{
}

void Logger::init(const std::string& name)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    refusalSaid = false;
    openFile(name);
}

void Logger::openFile(const std::string& name)
{
    fileName = name;
    filePath = Platform::logFilePath(fileName);
    // The directory may be missing: create it (with its parents) so the next line can be written.
    Platform::makeLogDirectory(filePath);
}

std::string Logger::timeStamp(const std::tm& local, uint32_t pid)
{
    char stamp[kStampBufferSize];
    std::snprintf(stamp, sizeof stamp, "%d-%.2d-%.2d %.2d:%.2d:%.2d [%u] ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, pid);
    return stamp;
}

void Logger::log(const char* format, ...)
{
    // Format into the fixed buffer; a message that does not fit is formatted again into a
    // buffer of its own size, so long messages are written whole and nothing overflows.
    char fixed[kMessageBufferSize];
    std::vector<char> large;
    const char* message = fixed;
    va_list args;
    va_start(args, format);
    va_list retry;
    va_copy(retry, args);
    int needed = std::vsnprintf(fixed, sizeof fixed, format, args);
    va_end(args);
    if (needed < 0) {
        fixed[0] = '\0';
    } else if (static_cast<size_t>(needed) >= sizeof fixed) {
        large.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(large.data(), large.size(), format, retry);
        message = large.data();
    }
    va_end(retry);

    std::string line = timeStamp(Platform::localTime(std::time(nullptr)), processId);
    line.append(indent).append(message).append("\n");

    std::lock_guard<std::mutex> lock(outputMutex);
    if (echo)
        Platform::debugOutput(line);

    // Before init there is no file, only the debugger output.
    if (filePath.empty())
        return;
    std::string why;
    bool written = Platform::appendToLog(filePath, line, kMaxLogBytes, why);
    if (!written && !fileName.empty()) {
        openFile(fileName);
        written = Platform::appendToLog(filePath, line, kMaxLogBytes, why);
    }
    if (written)
        return;
    // A log that cannot be written, or may not be (another user's, writable by others, a link):
    // its lines go to standard error alone, and that is said once.
    if (!refusalSaid) {
        refusalSaid = true;
        Platform::debugOutput("log file " + filePath + " not written (" + why
                              + "); its lines go to standard error only\n");
    }
    if (!echo)
        Platform::debugOutput(line);
}
