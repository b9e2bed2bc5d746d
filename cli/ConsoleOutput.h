#pragma once

#include <QString>

#include <cstdio>

// Text for standard output or standard error, written and flushed at once. Pipes and files get
// UTF-8. A Windows console gets the text as UTF-16 (WriteConsoleW), which it shows whatever its
// code page: UTF-8 bytes would be read in the console's ANSI or OEM code page and a name outside
// it garbled; nothing of the console's settings is changed, so nothing is left changed when the
// program is stopped.
namespace ConsoleOutput {

void write(std::FILE* stream, const QString& text);

} // namespace ConsoleOutput
