#pragma once

#include <QByteArray>
#include <QList>

// The program's arguments as the user typed them, in UTF-8, the program first. Elsewhere than on
// Windows they are argv's bytes as they are. On Windows they come from the wide command line, not
// from argv, which the C runtime has turned into the ANSI code page (a Chinese name or an emoji
// becomes '?', and an accented letter a byte that is not UTF-8); an argument that is not valid
// text there either (a lone surrogate) is kept as bytes that are not valid UTF-8, so the caller
// refuses it as it refuses such bytes elsewhere.
namespace ProgramArguments {

QList<QByteArray> utf8(int argc, char** argv);

} // namespace ProgramArguments
