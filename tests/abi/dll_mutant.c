/* One fault per build of the operator's DLL (ORVANE_MUTANT_*), linked in beside the operator's
 * own objects, for the test of the import and export table check: each of these DLLs must be
 * rejected. */
#if defined(ORVANE_MUTANT_EXPORT)
/* A second name in the export table. */
__declspec(dllexport) int orvaneMutantExport(void)
{
    return 1;
}
#elif defined(ORVANE_MUTANT_SYSTEM_IMPORT)
/* An import from a Windows DLL that the operator has no business with. */
#include <windows.h>
void* orvaneMutantWindow(void)
{
    return GetDesktopWindow();
}
#else
#error "dll_mutant.c: define one ORVANE_MUTANT_* fault"
#endif
