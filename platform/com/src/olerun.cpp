/*
 * Takes any object as already running; only null is refused.
 */
#include "win/olerun.h"

#include "win/errors.h"

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }
