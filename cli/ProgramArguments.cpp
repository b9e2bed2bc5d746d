/*
 * Copies the bytes of each argv entry unchanged, program first, for the caller's UTF-8 check.
 */
#include "cli/ProgramArguments.h"

namespace ProgramArguments {

QList<QByteArray> utf8(int argc, char** argv)
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

} // namespace ProgramArguments
