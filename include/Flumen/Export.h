#pragma once

// FLUMEN_API marks what the host compiles and links against. The library is
// built with hidden visibility, so anything without it stays private.
#if defined(_WIN32)
#  if defined(FLUMEN_BUILDING_LIBRARY)
#    define FLUMEN_API __declspec(dllexport)
#  else
#    define FLUMEN_API __declspec(dllimport)
#  endif
#else
#  define FLUMEN_API __attribute__((visibility("default")))
#endif

// Internal classes that the tests drive directly. They are visible only in a
// build with tests (FLUMEN_EXPOSE_INTERNALS); a product build hides them.
#if defined(FLUMEN_EXPOSE_INTERNALS)
#  define FLUMEN_INTERNAL FLUMEN_API
#else
#  define FLUMEN_INTERNAL
#endif
