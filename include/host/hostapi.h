/* Linkage of the host's C entry points. Every host library exports its functions with C
 * linkage and the platform's default C calling convention. On Windows the operator imports
 * them from the host's DLLs; elsewhere they resolve from whatever process loads the operator. */
#ifndef HOST_HOSTAPI_H
#define HOST_HOSTAPI_H

#if defined(_WIN32)
#  if defined(HOST_BUILDING_LIBRARY)
#    define HOST_API __declspec(dllexport)
#  else
#    define HOST_API __declspec(dllimport)
#  endif
#else
#  define HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define HOST_EXTERN_C_BEGIN extern "C" {
#  define HOST_EXTERN_C_END }
#else
#  define HOST_EXTERN_C_BEGIN
#  define HOST_EXTERN_C_END
#endif

/* Layout checks that only hold where the host's records have their fixed offsets: 32-bit x86. */
#if defined(__i386__) || defined(_M_IX86)
#  define HOST_LAYOUT_X86_32 1
#else
#  define HOST_LAYOUT_X86_32 0
#endif

#ifdef __cplusplus
#  define HOST_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define HOST_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
