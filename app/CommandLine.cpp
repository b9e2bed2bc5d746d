/*
 * Answers the program's own options before any window exists: kindOf sorts each argument into
 * help, version, a Qt option or an unknown one, and answerOwnOptions walks them, stepping over the
 * value of Qt options that take one. The first unknown argument ends the walk with the usage;
 * otherwise help wins over version. missingDisplayLine separately tells whether the windows have a
 * display to go to.
 */
#include "app/CommandLine.h"

#include "BuildConfig.h"
#include "app/Platform.h"

#include <QtGlobal>

#include <cstring>

namespace CommandLine {

namespace {

// Options that QGuiApplication, QApplication and the platform plugins take, without their
// leading dash; those in the first list take the next argument as their value.
const char* const kQtOptionsWithValue[] = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "geometry",
                                           "qwindowtitle",
                                           "title",
                                           "qwindowicon",
                                           "icon",
                                           "display",
                                           "session",
                                           "style",
                                           "stylesheet",
                                           "name",
                                           "dialogs",
                                           "fontengine"};
// Qt options that stand alone; a valued option written as name=value is counted among these too.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "qmljsdebugger"};

enum class Kind
{
    Help,
    Version,
    QtFlag,
    QtWithValue,
    Unknown
};

// For example "--style=fusion" loses its dashes and "=fusion", matches "style" and, its value
// being inline, counts as a flag, while "-style" alone is QtWithValue so that the caller skips the
// next argument.
Kind kindOf(const std::string& arg)
{
    if (arg == "-h" || arg == "--help")
        return Kind::Help;
    if (arg == "-v" || arg == "--version")
        return Kind::Version;
    // Catches the empty string, which a null argv entry becomes, and a lone dash.
    if (arg.size() < 2 || arg[0] != '-')
        return Kind::Unknown; // the program takes no file or other argument
    // Qt accepts one or two dashes, and "-name=value" for the options with a value.
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    const std::string::size_type eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue)
        name.resize(eq);
    for (const char* option : kQtOptionsWithValue) {
        if (name == option)
            return inlineValue ? Kind::QtFlag : Kind::QtWithValue;
    }
    for (const char* option : kQtFlags) {
        if (name == option)
            return Kind::QtFlag;
    }
    return Kind::Unknown;
}

void printUsage(std::FILE* to)
{
    std::fputs("Usage: OrvelCertUtil [-h | --help] [-v | --version] [Qt options]\n", to);
}

void printHelp(std::FILE* to, const std::function<std::string()>& instructionFile)
{
    printUsage(to);
    std::fputs("\nObtains the API client certificate that the Lumora Pay platform issues to a merchant:\n"
               "a wizard generates the key pair and request, fetches the certificate and writes\n"
               "<merchant id>_<yyyyMMdd>_cert.zip into the chosen directory.\n"
               "\nOptions:\n"
               "  -h, --help     show this help and exit\n"
               "  -v, --version  show the version and exit\n"
               "\nQt's own options (-platform, -style, -reverse, ...) are passed on to Qt.\n",
               to);
    // instructionFile is called only here, when the help is printed.
    if (instructionFile)
        std::fprintf(to, "\nInstructions added to every certificate archive:\n  %s\n", instructionFile().c_str());
}

} // namespace

std::string versionLine(const char* program)
{
    return std::string(program) + " " + ORVEL_VERSION;
}

int answerOwnOptions(int argc, char** argv, std::FILE* out, std::FILE* err,
                     const std::function<std::string()>& instructionFile)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        switch (kindOf(arg)) {
        case Kind::Help:
            help = true;
            break;
        case Kind::Version:
            version = true;
            break;
        case Kind::QtFlag:
            break;
        case Kind::QtWithValue:
            // A valued Qt option given last moves i past argc, which just ends the loop.
            ++i; // its value, whatever it looks like
            break;
        case Kind::Unknown:
            // Stops at the first unknown argument even after -h, so "-h foo" exits with 2 and no
            // help.
            std::fprintf(err, "OrvelCertUtil: unknown option or argument '%s'\n", arg.c_str());
            printUsage(err);
            std::fputs("Try 'OrvelCertUtil --help' for more information.\n", err);
            return 2;
        }
    }
    // Help is looked at first, so "-v -h" prints only the help.
    if (help) {
        printHelp(out, instructionFile);
        return 0;
    }
    if (version) {
        std::fprintf(out, "%s\n", versionLine("OrvelCertUtil").c_str());
        return 0;
    }
    return -1;
}

std::string missingDisplayLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // rfind at position 0 tests a prefix: "-platform=offscreen" counts, while "-platformtheme"
        // matches neither form.
        if (arg == "-platform" || arg == "--platform" || arg.rfind("-platform=", 0) == 0
            || arg.rfind("--platform=", 0) == 0)
            return std::string();
    }
    // A platform set in QT_QPA_PLATFORM, or a display named in the environment, also lets the
    // windows start; only with none of these is the line returned.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || Platform::displayNamed())
        return std::string();
    return "OrvelCertUtil: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); for work without a display "
           "use the command line program orvelcert (see orvelcert --help).";
}

} // namespace CommandLine
