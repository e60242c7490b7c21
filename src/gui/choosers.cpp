// The two media chooser requests: the grey mask of the wipe and the animation clip. Each hands
// the current reference to a new request, runs the chooser and copies the chosen reference
// back only after a confirmed choice; the request (and the catalogue) are released on every
// path.
#include "halcyone/halcyone.hpp"
#include "host/qelmorres.h"
#include "host/txlib.h"

namespace halcyone {
namespace {

constexpr int32_t kKindImage = 0;
constexpr int32_t kKindClip = 2;
constexpr uint32_t kTypesGreyMask = 4;
constexpr uint32_t kOptionAnim = 1;
constexpr uint32_t kProductNumber = 245442018u;
constexpr uint32_t kTitleString = 110;

// Runs a set-up request and copies a confirmed choice into prefs.
void runAndCopyBack(TxRequest* request, TxPrefs* prefs)
{
    if (txRequest(request, 0) != 0) {
        return;
    }
    if (txGetStatus(request) == 1) {
        // A failed copy leaves nothing further to do: the chooser keeps no retry.
        txGetPrefs(request, prefs, sizeof(TxPrefs));
    }
}

}  // namespace

void guiChooseMask(TxPrefs* prefs)
{
    TxRequest* request = txAllocRequest(kKindImage);
    if (request == nullptr) {
        return;
    }
    ResCatalog* catalogue = resLoadStrings("halcyone");
    if (catalogue == nullptr) {
        txFreeRequest(request);
        return;
    }
    txSetTypes(request, kTypesGreyMask);
    txSetPrefs(request, prefs);
    txSetTitleType(request, resGetString(catalogue, kTitleString), 0);
    runAndCopyBack(request, prefs);
    resFreeStrings(catalogue);
    txFreeRequest(request);
}

void guiChooseAnim(TxPrefs* prefs)
{
    TxRequest* request = txAllocRequest(kKindClip);
    if (request == nullptr) {
        return;
    }
    txSetPrefs(request, prefs);
    txAddOptions(request, kOptionAnim);
    txSetAppProdNum(request, kProductNumber, 0);
    runAndCopyBack(request, prefs);
    txFreeRequest(request);
}

}  // namespace halcyone
