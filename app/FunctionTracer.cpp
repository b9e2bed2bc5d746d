/*
 * Logs entry, then adds two spaces to the calling thread's log indent; removes them before logging
 * exit, so both lines stand at the caller's depth.
 */
#include "app/FunctionTracer.h"

#include "app/Logger.h"

FunctionTracer::FunctionTracer(const char* name)
    : functionName(name ? name : "")
{
    Logger* logger = Logger::instance();
    logger->log("Enter Function:%s", functionName.c_str());
    logger->indent.append("  ");
}

FunctionTracer::~FunctionTracer()
{
    Logger* logger = Logger::instance();
    if (!logger->indent.empty())
        logger->indent.erase(logger->indent.size() >= 2 ? logger->indent.size() - 2 : 0);
    logger->log("Leave Function:%s", functionName.c_str());
}
