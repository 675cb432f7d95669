// OleRun: puts an object into its running state.
#pragma once

#include "win/com.h"

// Objects here come from local servers, which run while they serve: S_OK for
// any object, E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);
