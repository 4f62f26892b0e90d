#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property: name it, then crash so that libFuzzer keeps the input.
#define Check(cond)                                                                          \
    do                                                                                       \
    {                                                                                        \
        if (!(cond))                                                                         \
        {                                                                                    \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)
