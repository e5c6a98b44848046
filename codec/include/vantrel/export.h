// Marks the declarations the shared library exports; everything else in it
// is hidden. Windows builds link the library statically and need no mark.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#define VANTREL_API
#else
#define VANTREL_API __attribute__((visibility("default")))
#endif
