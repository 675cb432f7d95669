// The two test pages (middleware, PC/SC), the result views of the plug-in
// tests and the parsers of their reports.
#pragma once

#include "MiddlewareTestPage.h"
#include "PcscTestPage.h"
#include "TestReports.h"
#include "TestViews.h"
