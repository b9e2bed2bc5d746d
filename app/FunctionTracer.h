#pragma once

#include <string>

// Logs "Enter Function:" on construction and "Leave Function:" on destruction, indenting
// everything logged in between by two more spaces.
class FunctionTracer
{
public:
    explicit FunctionTracer(const char* functionName);
    ~FunctionTracer();

    FunctionTracer(const FunctionTracer&) = delete;
    FunctionTracer& operator=(const FunctionTracer&) = delete;

private:
    std::string functionName;
};
