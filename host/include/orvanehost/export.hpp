// Linkage of the embedder API. The host library hides every symbol of its own by default; what
// it exports is the C ABI of include/host (HOST_API) and the declarations of this folder, each
// marked ORVANE_HOST_EXPORT: functions, and the classes whose member functions, virtual tables
// or type information live in the library. Records with no out-of-line members need no mark.
#pragma once

#if defined(_WIN32)
#  if defined(HOST_BUILDING_LIBRARY)
#    define ORVANE_HOST_EXPORT __declspec(dllexport)
#  else
#    define ORVANE_HOST_EXPORT __declspec(dllimport)
#  endif
#else
#  define ORVANE_HOST_EXPORT __attribute__((visibility("default")))
#endif
